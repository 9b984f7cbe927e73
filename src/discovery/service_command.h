#pragma once
// Command objects through which a service talks to its TV. A command knows no protocol:
// `send` hands it back to its delegate (the service), whose transport sends the request and
// later calls the command's blocks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/blocks.h"
#include "discovery/service_description.h"

namespace pavonar::discovery {

class ServiceCommand;
class ServiceSubscription;
class ServiceAsyncCommand;
using ServiceCommandPtr = std::shared_ptr<ServiceCommand>;
using ServiceSubscriptionPtr = std::shared_ptr<ServiceSubscription>;

// All operations are optional: a delegate that does not answer one returns none, and the
// command then does nothing.
class ServiceCommandDelegate {
 public:
  virtual ~ServiceCommandDelegate() = default;
  virtual std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject& payload,
                                             const Text& url);
  // type 1 subscribe, 0 unsubscribe; the result is the new call identifier.
  virtual std::optional<int32_t> sendSubscription(const ServiceSubscriptionPtr& subscription, int32_t type,
                                                  const ResponseObject& payload, const Text& url, int32_t callId);
  virtual std::optional<int32_t> sendAsync(const std::shared_ptr<ServiceAsyncCommand>& command,
                                           const ResponseObject& payload, const Text& url);
};

class ServiceCommand : public std::enable_shared_from_this<ServiceCommand> {
 public:
  // The delegate is held weakly; HTTPMethod "POST"; dataId -1. Always a plain command.
  static ServiceCommandPtr commandWithDelegate(const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target,
                                               ResponseObject payload);
  virtual ~ServiceCommand() = default;

  virtual void send();
  // Same delegate, target, payload and blocks; the method is the default "POST".
  ServiceCommandPtr clone() const;

  int32_t dataId() const { return dataId_; }
  std::shared_ptr<ServiceCommandDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ServiceCommandDelegate>& delegate) { delegate_ = delegate; }
  const SuccessBlock& callbackComplete() const { return callbackComplete_; }
  void setCallbackComplete(SuccessBlock block) { callbackComplete_ = std::move(block); }
  const FailureBlock& callbackError() const { return callbackError_; }
  void setCallbackError(FailureBlock block) { callbackError_ = std::move(block); }
  const std::string& HTTPMethod() const { return HTTPMethod_; }
  void setHTTPMethod(std::string method) { HTTPMethod_ = std::move(method); }
  // Null when absent.
  const ResponseObject& payload() const { return payload_; }
  void setPayload(ResponseObject payload) { payload_ = std::move(payload); }
  const Text& target() const { return target_; }
  void setTarget(Text target) { target_ = std::move(target); }

 protected:
  ServiceCommand(const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target, ResponseObject payload);

 private:
  int32_t dataId_ = -1;
  std::weak_ptr<ServiceCommandDelegate> delegate_;
  SuccessBlock callbackComplete_;
  FailureBlock callbackError_;
  std::string HTTPMethod_ = "POST";
  ResponseObject payload_;
  Text target_;
};

// Blocks added to a subscription are kept by identity, so one added twice is called once.
using SuccessBlockRef = std::shared_ptr<const SuccessBlock>;
using FailureBlockRef = std::shared_ptr<const FailureBlock>;

class ServiceSubscription : public ServiceCommand {
 public:
  static ServiceSubscriptionPtr subscriptionWithDelegate(const std::shared_ptr<ServiceCommandDelegate>& delegate,
                                                         Text target, ResponseObject payload, int32_t callId = -1);

  void addSuccess(const SuccessBlockRef& block);
  void addFailure(const FailureBlockRef& block);
  void subscribe();
  void unsubscribe();
  void cancel() { unsubscribe(); }
  // Same delegate, target, payload and call id; no blocks, not subscribed.
  ServiceSubscriptionPtr cloneSubscription() const;

  int32_t callId() const { return callId_; }
  bool isSubscribed() const { return isSubscribed_; }
  void setIsSubscribed(bool value) { isSubscribed_ = value; }
  const std::optional<std::vector<SuccessBlockRef>>& successCalls() const { return successCalls_; }
  void setSuccessCalls(std::optional<std::vector<SuccessBlockRef>> calls) { successCalls_ = std::move(calls); }
  const std::optional<std::vector<FailureBlockRef>>& failureCalls() const { return failureCalls_; }
  void setFailureCalls(std::optional<std::vector<FailureBlockRef>> calls) { failureCalls_ = std::move(calls); }

 private:
  ServiceSubscription(const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target, ResponseObject payload,
                      int32_t callId);
  std::shared_ptr<ServiceSubscription> self();

  bool isSubscribed_ = false;
  int32_t callId_ = -1;
  std::optional<std::vector<SuccessBlockRef>> successCalls_;
  std::optional<std::vector<FailureBlockRef>> failureCalls_;
};

// A command handed to its delegate's separate asynchronous send operation.
class ServiceAsyncCommand : public ServiceCommand {
 public:
  static std::shared_ptr<ServiceAsyncCommand> asyncWithDelegate(const std::shared_ptr<ServiceCommandDelegate>& delegate,
                                                                Text target, ResponseObject payload);
  void send() override;

 private:
  using ServiceCommand::ServiceCommand;
};

}  // namespace pavonar::discovery

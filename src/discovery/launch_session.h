#pragma once
// Something a service started on a TV (a channel or app, the input picker, a media item, a
// web app), and how to close it again through the service that started it.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "discovery/blocks.h"
#include "discovery/service_description.h"

namespace pavonar::discovery {

class DeviceService;
class LaunchSession;
using LaunchSessionPtr = std::shared_ptr<LaunchSession>;

enum LaunchSessionType : int32_t {
  LaunchSessionTypeUnknown = 0,
  LaunchSessionTypeApp = 1,
  LaunchSessionTypeExternalInputPicker = 2,
  LaunchSessionTypeMedia = 3,
  LaunchSessionTypeWebApp = 4,
};

class LaunchSession : public std::enable_shared_from_this<LaunchSession> {
 public:
  static LaunchSessionPtr launchSessionForAppId(Text appId);
  // The stored form; "serviceName" is not read, so a session read back has no service.
  static LaunchSessionPtr launchSessionFromJSONObject(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJSONObject() const;

  // Both app ids present and equal, and both session ids present and equal.
  bool isEqual(const LaunchSession& other) const;
  // Hands itself to its service's closeLaunchSession; fails with 1101 without a service.
  void closeWithSuccess(const SuccessBlock& success, const FailureBlock& failure);

  int32_t sessionType() const { return sessionType_; }
  void setSessionType(int32_t value) { sessionType_ = value; }
  const Text& appId() const { return appId_; }
  void setAppId(Text value) { appId_ = std::move(value); }
  const Text& name() const { return name_; }
  void setName(Text value) { name_ = std::move(value); }
  const Text& sessionId() const { return sessionId_; }
  void setSessionId(Text value) { sessionId_ = std::move(value); }
  // Null when absent.
  const nlohmann::ordered_json& rawData() const { return rawData_; }
  void setRawData(nlohmann::ordered_json value) { rawData_ = std::move(value); }
  std::shared_ptr<DeviceService> service() const { return service_.lock(); }
  void setService(const std::shared_ptr<DeviceService>& service) { service_ = service; }

 private:
  int32_t sessionType_ = LaunchSessionTypeUnknown;
  Text appId_;
  Text name_;
  Text sessionId_;
  nlohmann::ordered_json rawData_;
  std::weak_ptr<DeviceService> service_;
};

// True when both texts are present and equal.
inline bool both_equal(const Text& a, const Text& b) { return a && b && *a == *b; }

}  // namespace pavonar::discovery

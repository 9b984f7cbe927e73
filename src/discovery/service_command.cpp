/*
 * Passes requests to a weakly held delegate, handing over the command itself with its payload and
 * target so that the delegate can reach the blocks later. A subscription adds a call id and two
 * lists of blocks: subscribe sends type 1, unsubscribe sends type 0, and both adopt the id that
 * comes back. When the delegate is gone, sending does nothing and calls no block. Commands rely on
 * shared_from_this, which is why the factories return shared pointers.
 */
#include "discovery/service_command.h"

#include <algorithm>

namespace pavonar::discovery {

std::optional<int32_t> ServiceCommandDelegate::sendCommand(const ServiceCommandPtr&, const ResponseObject&,
                                                           const Text&) {
  return std::nullopt;
}

std::optional<int32_t> ServiceCommandDelegate::sendSubscription(const ServiceSubscriptionPtr&, int32_t,
                                                                const ResponseObject&, const Text&, int32_t) {
  return std::nullopt;
}

std::optional<int32_t> ServiceCommandDelegate::sendAsync(const std::shared_ptr<ServiceAsyncCommand>&,
                                                         const ResponseObject&, const Text&) {
  return std::nullopt;
}

ServiceCommand::ServiceCommand(const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target,
                               ResponseObject payload)
    : delegate_(delegate), payload_(std::move(payload)), target_(std::move(target)) {}

ServiceCommandPtr ServiceCommand::commandWithDelegate(const std::shared_ptr<ServiceCommandDelegate>& delegate,
                                                      Text target, ResponseObject payload) {
  // The constructor is protected, so make_shared could not call it.
  return ServiceCommandPtr(new ServiceCommand(delegate, std::move(target), std::move(payload)));
}

void ServiceCommand::send() {
  // The returned id is dropped, as a plain command has no field for one.
  if (const auto delegate = delegate_.lock()) delegate->sendCommand(shared_from_this(), payload_, target_);
}

ServiceCommandPtr ServiceCommand::clone() const {
  // Goes through the plain factory, so cloning a subscription here loses its call id and block
  // lists; cloneSubscription keeps the id.
  auto copy = commandWithDelegate(delegate_.lock(), target_, payload_);
  copy->callbackComplete_ = callbackComplete_;
  copy->callbackError_ = callbackError_;
  return copy;
}

ServiceSubscription::ServiceSubscription(const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target,
                                         ResponseObject payload, int32_t callId)
    : ServiceCommand(delegate, std::move(target), std::move(payload)), callId_(callId) {}

ServiceSubscriptionPtr ServiceSubscription::subscriptionWithDelegate(
    const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target, ResponseObject payload, int32_t callId) {
  return ServiceSubscriptionPtr(new ServiceSubscription(delegate, std::move(target), std::move(payload), callId));
}

std::shared_ptr<ServiceSubscription> ServiceSubscription::self() {
  return std::static_pointer_cast<ServiceSubscription>(shared_from_this());
}

namespace {

// Appends the block once (by identity) and returns a snapshot of the list.
template <typename Ref>
std::vector<Ref> add_once(std::optional<std::vector<Ref>>& list, const Ref& block) {
  // Runs even for a null block, which therefore turns an absent list into an empty one.
  if (!list) list.emplace();
  // Compares pointers, not behaviour: adding a, b, a leaves [a, b], while two separate copies of
  // one function both stay.
  if (block && std::find(list->begin(), list->end(), block) == list->end()) list->push_back(block);
  return *list;
}

}  // namespace

void ServiceSubscription::addSuccess(const SuccessBlockRef& block) {
  // The command's own block fans out to the blocks added so far.
  setCallbackComplete([snapshot = add_once(successCalls_, block)](const ResponseObject& response) {
    for (const auto& call : snapshot) (*call)(response);
  });
}

void ServiceSubscription::addFailure(const FailureBlockRef& block) {
  setCallbackError([snapshot = add_once(failureCalls_, block)](const ErrorPtr& error) {
    for (const auto& call : snapshot) (*call)(error);
  });
}

void ServiceSubscription::subscribe() {
  const auto delegate = this->delegate();
  if (!delegate) return;
  const auto id = delegate->sendSubscription(self(), 1, payload(), target(), callId_);
  // Without an answer the old id and the subscribed flag stay as they were.
  if (!id) return;
  // Starting from the default -1, an answer of 7 makes callId_ 7, and unsubscribe then sends 7 to
  // name the call.
  callId_ = *id;
  isSubscribed_ = true;
}

void ServiceSubscription::unsubscribe() {
  if (const auto delegate = this->delegate()) {
    if (const auto id = delegate->sendSubscription(self(), 0, payload(), target(), callId_)) {
      callId_ = *id;
      isSubscribed_ = false;
    }
  }
  // The lists are dropped whether or not the delegate answered, so a later addSuccess starts a new
  // list and does not bring back earlier blocks.
  successCalls_.reset();
  failureCalls_.reset();
}

ServiceSubscriptionPtr ServiceSubscription::cloneSubscription() const {
  // If the delegate has been destroyed, the copy starts without one and needs setDelegate before
  // it can send.
  return subscriptionWithDelegate(delegate(), target(), payload(), callId_);
}

std::shared_ptr<ServiceAsyncCommand> ServiceAsyncCommand::asyncWithDelegate(
    const std::shared_ptr<ServiceCommandDelegate>& delegate, Text target, ResponseObject payload) {
  return std::shared_ptr<ServiceAsyncCommand>(new ServiceAsyncCommand(delegate, std::move(target), std::move(payload)));
}

void ServiceAsyncCommand::send() {
  if (const auto delegate = this->delegate()) {
    // shared_from_this gives the base type, so the cast restores the type that sendAsync expects.
    delegate->sendAsync(std::static_pointer_cast<ServiceAsyncCommand>(shared_from_this()), payload(), target());
  }
}

}  // namespace pavonar::discovery

/*
 * Makes launch sessions from an app id or from stored JSON, writes them back, and closes them
 * through the service that owns them. The service is held weakly, so writing and closing each take
 * a strong reference first and handle its absence.
 */
#include "discovery/launch_session.h"

#include "discovery/json_members.h"
#include "discovery/device_service.h"
#include "discovery/tellmark_error.h"

namespace pavonar::discovery {

LaunchSessionPtr LaunchSession::launchSessionForAppId(Text appId) {
  auto session = std::make_shared<LaunchSession>();
  session->appId_ = std::move(appId);
  return session;
}

LaunchSessionPtr LaunchSession::launchSessionFromJSONObject(const nlohmann::ordered_json& object) {
  auto session = std::make_shared<LaunchSession>();
  // Input of another kind still gives a session, with its fields at their defaults, so the result
  // is not null.
  if (!object.is_object()) return session;
  session->appId_ = text_member(object, "appId");
  session->sessionId_ = text_member(object, "sessionId");
  session->name_ = text_member(object, "name");
  if (const auto it = object.find("rawData"); it != object.end()) session->rawData_ = *it;
  if (const auto it = object.find("sessionType"); it != object.end() && it->is_number_integer()) {
    session->sessionType_ = it->get<int32_t>();
  }
  return session;
}

nlohmann::ordered_json LaunchSession::toJSONObject() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (appId_) json["appId"] = *appId_;
  if (sessionId_) json["sessionId"] = *sessionId_;
  if (name_) json["name"] = *name_;
  // The cast stores a negative type as its unsigned value: -1 is written as 4294967295, and
  // reading narrows it back to -1.
  if (sessionType_ != 0) json["sessionType"] = static_cast<uint32_t>(sessionType_);
  if (const auto owner = service()) {
    if (const auto name = owner->serviceName()) json["serviceName"] = *name;
  }
  // A number, boolean or null is left out of the stored form.
  if (rawData_.is_object() || rawData_.is_array() || rawData_.is_string()) json["rawData"] = rawData_;
  return json;
}

bool LaunchSession::isEqual(const LaunchSession& other) const {
  return both_equal(appId_, other.appId_) && both_equal(sessionId_, other.sessionId_);
}

void LaunchSession::closeWithSuccess(const SuccessBlock& success, const FailureBlock& failure) {
  if (const auto owner = service()) {
    // The service receives a strong reference to this session, so the session must itself be owned
    // by a shared_ptr.
    owner->closeLaunchSession(shared_from_this(), success, failure);
  } else if (failure) {
    failure(TellmarkError::generateErrorWithCode(TellmarkErrorArgument,
                                                 std::string("This LaunchSession has no DeviceService reference")));
  }
}

}  // namespace pavonar::discovery

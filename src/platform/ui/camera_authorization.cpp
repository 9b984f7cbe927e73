#include "platform/ui/camera_authorization.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/dispatch/queue.h"

namespace pavonar::ui {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

CameraAuthorizationStatus from_video_devices() {
  const auto nodes = video_device_nodes();
  for (const auto& node : nodes)
    if (::access(node.c_str(), R_OK | W_OK) == 0) return CameraAuthorizationStatus::authorized;
  return nodes.empty() ? CameraAuthorizationStatus::unavailable : CameraAuthorizationStatus::denied;
}

}  // namespace

std::vector<std::string> video_device_nodes() {
  std::string dir = env(kVideoDeviceDirEnv);
  if (dir.empty()) dir = "/dev";
  std::vector<std::string> nodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (std::string_view(entry.path().filename().native()).starts_with("video")) nodes.push_back(entry.path().string());
  // video2 before video10.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return nodes;
}

CameraAuthorizationStatus camera_authorization_status() {
  const std::string forced = env(kCameraAuthorizationEnv);
  if (forced == "not_determined") return CameraAuthorizationStatus::not_determined;
  if (forced == "restricted") return CameraAuthorizationStatus::restricted;
  if (forced == "denied") return CameraAuthorizationStatus::denied;
  if (forced == "authorized") return CameraAuthorizationStatus::authorized;
  if (forced == "unavailable") return CameraAuthorizationStatus::unavailable;
  if (!env(kCameraFileEnv).empty()) return CameraAuthorizationStatus::authorized;
  return from_video_devices();
}

void request_camera_access(std::function<void(bool granted)> handler) {
  // Read on the caller's thread: the environment is not for other threads to read.
  const bool granted = [] {
    const std::string forced = env(kCameraAuthorizationEnv);
    if (forced == "not_determined") return true;  // the prompt the desktop does not have says yes
    return camera_authorization_status() == CameraAuthorizationStatus::authorized;
  }();
  dispatch::global_queue()->async([handler = std::move(handler), granted] { handler(granted); });
}

}  // namespace pavonar::ui

#pragma once
// Whether the app may use the camera. The desktop has no permission prompt; the answer comes
// from the video devices:
//   no /dev/video* node                        unavailable
//   nodes, none of them readable and writable  denied (the user is not in the "video" group)
//   otherwise                                  authorized
// A camera stand-in (PAVONAR_CAMERA_FILE, see qr_code_scanner_view_controller.h) counts as
// authorized. PAVONAR_CAMERA_AUTHORIZATION=not_determined|restricted|denied|authorized|unavailable
// overrides the answer, so that every branch of the callers can be exercised. A device that
// is busy is found only when the scanner starts it (the scanner says so).

#include <functional>
#include <string>
#include <vector>

namespace pavonar::ui {

enum class CameraAuthorizationStatus { not_determined, restricted, denied, authorized, unavailable };

CameraAuthorizationStatus camera_authorization_status();

// The video device nodes ("/dev/video0", "/dev/video1"), in order of their names. When the
// status is denied, these are the ones that could not be opened.
std::vector<std::string> video_device_nodes();

// Asks for access; `handler` runs on a queue other than the main one with the answer. On the
// desktop the answer is whether the status is then authorized.
void request_camera_access(std::function<void(bool granted)> handler);

// The environment variables read at every call.
inline constexpr const char* kCameraAuthorizationEnv = "PAVONAR_CAMERA_AUTHORIZATION";
inline constexpr const char* kCameraFileEnv = "PAVONAR_CAMERA_FILE";
// Where video device nodes are looked for (tests point it elsewhere); "/dev" when unset.
inline constexpr const char* kVideoDeviceDirEnv = "PAVONAR_VIDEO_DEVICE_DIR";

}  // namespace pavonar::ui

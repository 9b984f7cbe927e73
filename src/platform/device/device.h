#pragma once
// Facts about the device that the program branches on. The desktop answers like a current
// phone (platform level 17, phone idiom, not a Mac); each fact can be overridden by an
// environment variable so that every branch can be exercised:
//   PAVONAR_PLATFORM_LEVEL=<major>[.<minor>]   e.g. 13 or 12.2
//   PAVONAR_IDIOM=phone|pad|unspecified
//   PAVONAR_ON_MAC=0|1
// The environment is read at every call. System name, version and machine are the real
// ones of the running kernel.

#include <optional>
#include <string>
#include <string_view>

namespace pavonar::device {

struct PlatformVersion {
  int major = 17;
  int minor = 0;
};

PlatformVersion platform_version();
// True when the platform level is at least major.minor ("iOS 14 and later": at_least(14)).
bool platform_at_least(int major, int minor = 0);

enum class Idiom { phone, pad, unspecified };
Idiom idiom();

// Whether the program counts as a phone app running on a Mac.
bool running_on_mac();

// The platform's model word for the idiom: "iPhone", or "iPad" for the pad idiom.
std::string model();

// From uname: "Linux", the kernel release ("6.1.0-18-amd64") and the machine ("x86_64").
std::string system_name();
std::string system_version();
std::string machine();

// The distribution with its version, as os-release(5) names it for people
// ("Debian GNU/Linux 12 (bookworm)"): /etc/os-release, else /usr/lib/os-release; "Linux"
// when neither names it.
std::string distribution_name();
// The same from the text of an os-release file: PRETTY_NAME, else NAME and VERSION (or
// VERSION_ID), else "Linux". Values may be quoted, with backslash escapes.
std::string distribution_name_from_os_release(std::string_view text);

// The sandbox the program runs in: the Flatpak application id ("org.example.Pavonar") when
// it runs inside Flatpak (/.flatpak-info exists; the id from FLATPAK_ID, "" when unset),
// none otherwise.
std::optional<std::string> flatpak_app_id();

// The login name of the user the program runs as ("alice"); "" when the system has none.
std::string user_name();

}  // namespace pavonar::device

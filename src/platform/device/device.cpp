#include "platform/device/device.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

namespace pavonar::device {
namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A non-negative decimal number that makes up the whole of [text, end); -1 otherwise.
int whole_number(const char* text, const char* end) {
  if (text == end || end - text > 6) return -1;
  int n = 0;
  for (const char* p = text; p != end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

utsname system_identification() {
  utsname info{};
  if (uname(&info) != 0) std::memset(&info, 0, sizeof info);
  return info;
}

}  // namespace

PlatformVersion platform_version() {
  PlatformVersion version;
  const char* text = env("PAVONAR_PLATFORM_LEVEL");
  if (!text) return version;
  const char* end = text + std::strlen(text);
  const char* dot = std::strchr(text, '.');
  int major = whole_number(text, dot ? dot : end);
  int minor = dot ? whole_number(dot + 1, end) : 0;
  if (major < 0 || minor < 0) return version;  // not a level: keep the default
  return PlatformVersion{major, minor};
}

bool platform_at_least(int major, int minor) {
  PlatformVersion version = platform_version();
  return version.major > major || (version.major == major && version.minor >= minor);
}

Idiom idiom() {
  const char* text = env("PAVONAR_IDIOM");
  if (!text) return Idiom::phone;
  if (std::strcmp(text, "pad") == 0) return Idiom::pad;
  if (std::strcmp(text, "unspecified") == 0) return Idiom::unspecified;
  return Idiom::phone;
}

bool running_on_mac() {
  const char* text = env("PAVONAR_ON_MAC");
  return text && std::strcmp(text, "1") == 0;
}

std::string model() { return idiom() == Idiom::pad ? "iPad" : "iPhone"; }

std::string system_name() { return system_identification().sysname; }
std::string system_version() { return system_identification().release; }
std::string machine() { return system_identification().machine; }

}  // namespace pavonar::device

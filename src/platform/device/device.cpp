/*
 * Answers questions about the device from environment variables, uname, the user database and a
 * few system files. Nothing is cached or shared between calls, so each answer reflects the moment
 * it is asked for. The platform check and the model word build on platform_version() and idiom(),
 * and so follow the same overrides. An override that cannot be understood falls back to the
 * default.
 */
#include "platform/device/device.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace pavonar::device {
namespace {

// An empty variable counts as unset. The pointer refers to the environment itself, so it should be
// used before the variable is changed.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A non-negative decimal number that makes up the whole of [text, end); -1 otherwise.
int whole_number(const char* text, const char* end) {
  // Six digits at most keeps the result at or below 999999, so the arithmetic below cannot
  // overflow an int.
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
  // Zeroed fields read as empty strings, which is what callers get when uname fails.
  if (uname(&info) != 0) std::memset(&info, 0, sizeof info);
  return info;
}

// A value of os-release: quoted in "..." or '...' (with \ escapes in double quotes), or bare.
std::string os_release_value(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  // Text with unmatched quotes is returned as it stands.
  if (text.size() < 2 || (text.front() != '"' && text.front() != '\'') || text.back() != text.front())
    return std::string(text);
  const char quote = text.front();
  text = text.substr(1, text.size() - 2);
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping the backslash keeps the character after it, so "a\"b" becomes a"b. A backslash at
    // the very end has nothing to escape and stays.
    if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) ++i;
    value += text[i];
  }
  return value;
}

}  // namespace

std::string distribution_name_from_os_release(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t equals = line.find('=');
    // The empty test must come first, since front() on an empty view is undefined.
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    // Only the first '=' splits the line, so a value may contain more of them. A repeated key
    // keeps its last value.
    values[std::string(line.substr(0, equals))] = os_release_value(line.substr(equals + 1));
  }
  // A missing key and an empty value look the same here, so both lead on to the next choice below.
  auto value = [&](std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  if (std::string pretty = value("PRETTY_NAME"); !pretty.empty()) return pretty;
  std::string name = value("NAME");
  // With NAME=Debian, VERSION_ID=12 and no VERSION, the result is "Debian 12".
  std::string version = value("VERSION").empty() ? value("VERSION_ID") : value("VERSION");
  if (name.empty()) return "Linux";
  return version.empty() ? name : name + " " + version;
}

std::string distribution_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    // The second path is tried only when the first cannot be opened.
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    return distribution_name_from_os_release(text.str());
  }
  return "Linux";
}

std::optional<std::string> flatpak_app_id() {
  // The marker file decides, not the variable: FLATPAK_ID set outside the sandbox still gives
  // none.
  if (::access("/.flatpak-info", F_OK) != 0) return std::nullopt;
  const char* id = env("FLATPAK_ID");
  return id ? id : "";
}

std::string user_name() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
  return "";
}

PlatformVersion platform_version() {
  PlatformVersion version;
  const char* text = env("PAVONAR_PLATFORM_LEVEL");
  if (!text) return version;
  const char* end = text + std::strlen(text);
  const char* dot = std::strchr(text, '.');
  int major = whole_number(text, dot ? dot : end);
  int minor = dot ? whole_number(dot + 1, end) : 0;
  // "12.2" gives 12 and 2, and "13" gives 13 and 0. "12." and "12.2.1" fail on the part after the
  // first dot and leave 17.0.
  if (major < 0 || minor < 0) return version;  // not a level: keep the default
  return PlatformVersion{major, minor};
}

bool platform_at_least(int major, int minor) {
  PlatformVersion version = platform_version();
  // The minor number matters only when the majors are equal: 13.0 satisfies 12.5, but 12.2 does
  // not.
  return version.major > major || (version.major == major && version.minor >= minor);
}

Idiom idiom() {
  const char* text = env("PAVONAR_IDIOM");
  if (!text) return Idiom::phone;
  if (std::strcmp(text, "pad") == 0) return Idiom::pad;
  if (std::strcmp(text, "unspecified") == 0) return Idiom::unspecified;
  // Any other text, including "Pad" with a capital, counts as phone.
  return Idiom::phone;
}

bool running_on_mac() {
  const char* text = env("PAVONAR_ON_MAC");
  return text && std::strcmp(text, "1") == 0;
}

std::string model() { return idiom() == Idiom::pad ? "iPad" : "iPhone"; }

// The returned string copies the field before the temporary structure is destroyed.
std::string system_name() { return system_identification().sysname; }
std::string system_version() { return system_identification().release; }
std::string machine() { return system_identification().machine; }

}  // namespace pavonar::device

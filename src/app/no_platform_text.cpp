#include "app/no_platform_text.h"

#include <algorithm>

#include "platform/log/log.h"

namespace pavonar::app {
namespace {

constexpr const char* kInstallWayland =
    "pavonar: the window cannot open, because no Qt platform plugin could start here. On a "
    "Wayland desktop, install Qt's Wayland platform plugin (Debian's qt6-wayland: sudo apt "
    "install qt6-wayland); otherwise start pavonar inside the desktop's session, where "
    "WAYLAND_DISPLAY or DISPLAY names its display.";

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// `"wayland-0" (WAYLAND_DISPLAY)`; empty when the variable is unset or empty.
std::string named(const char* value, const char* variable) {
  if (!value || !*value) return {};
  return log::format("\"%s\" (%s)", value, variable);
}

}  // namespace

std::string no_platform_text(const ui::NoPlatform& qt, const char* wayland_display, const char* display) {
  // A plugin asked for by name (-platform, QT_QPA_PLATFORM) that is not there at all.
  for (const auto& name : qt.not_found)
    if (name.rfind("wayland", 0) != 0 && !has(qt.available, name))
      return log::format("pavonar: the window cannot open, because the Qt platform plugin \"%s\" "
                         "that was asked for is not installed (installed: %s).",
                         name.c_str(), qt.available.empty() ? "none" : joined(qt.available).c_str());
  if (!has(qt.available, "wayland")) return kInstallWayland;

  const std::string wayland = named(wayland_display, "WAYLAND_DISPLAY");
  const std::string x11 = named(display, "DISPLAY");
  std::string why;
  if (!wayland.empty() && !x11.empty())
    why = "neither the display " + wayland + " nor the display " + x11 + " can be reached";
  else if (!wayland.empty() || !x11.empty())
    why = "the display " + wayland + x11 + " cannot be reached";
  else
    why = "no display is named (WAYLAND_DISPLAY and DISPLAY are not set)";
  return "pavonar: the window cannot open, because " + why +
         ". Start pavonar inside the desktop's session, where WAYLAND_DISPLAY or DISPLAY names its "
         "display.";
}

}  // namespace pavonar::app

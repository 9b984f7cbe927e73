#pragma once
// What pavonar says when its window cannot open because no Qt platform plugin could start:
// what to install when Qt's Wayland plugin is missing, the plugin asked for when it is not
// installed, and otherwise the display that cannot be reached.

#include <string>

#include "platform/ui/application_main.h"

namespace pavonar::app {

// `wayland_display` and `display`: the values of WAYLAND_DISPLAY and DISPLAY (none when unset).
std::string no_platform_text(const ui::NoPlatform& qt, const char* wayland_display, const char* display);

}  // namespace pavonar::app

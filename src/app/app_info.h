#pragma once
// The app's names: its bundle (resource folder) and the name users see.

namespace pavonar::app {

inline constexpr const char* kDeliverable = "Pavonar";
// The main window's title.
inline constexpr const char* kDisplayName = "Pavonar+";

}  // namespace pavonar::app

#pragma once
// The desktop app's main loop: the Qt event loop of the GUI thread. Main-queue blocks,
// delayed calls and timers of every layer run there, between the widgets' own events.

#include <memory>

#include "platform/dispatch/main_loop.h"

namespace pavonar::ui {

// Create it on the GUI thread once the QApplication exists, and install it with
// dispatch::set_main_loop before anything uses the main queue. Blocks and timers may be
// posted from any thread. run() is QApplication::exec(); stop() ends it, also when called
// before run().
std::shared_ptr<dispatch::MainLoop> make_qt_main_loop();

}  // namespace pavonar::ui

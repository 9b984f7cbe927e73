#include "platform/ui/application_main.h"

#include <QApplication>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/stop_signals.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_main_loop.h"
#include "platform/ui/quit_signals.h"

namespace pavonar::ui {

int application_main(int argc, char** argv, const ApplicationMainOptions& options) {
  dispatch::block_stop_signals();
  QApplication qt(argc, argv);
  QApplication::setApplicationName("pavonar");
  QGuiApplication::setDesktopFileName("pavonar");
  dispatch::set_main_loop(make_qt_main_loop());
  foundation::Bundle::set_main_deliverable(options.deliverable);
  int status = 0;
  {
    QuitSignals quit_signals;
    Application application(make_desktop_url_opener());
    application.launch(options.make_delegate ? options.make_delegate() : nullptr,
                       options.make_main_storyboard ? options.make_main_storyboard() : nullptr,
                       options.display_name);
    // Queued behind the launch's own main-queue work (the root view's appearance).
    if (options.quit_after_launch) dispatch::dispatch_on_main([] { QCoreApplication::quit(); });
    status = QApplication::exec();
    application.terminate();
  }
  // Main-queue work posted from now on is dropped with the loop; Qt goes last.
  dispatch::set_main_loop(nullptr);
  return status;
}

}  // namespace pavonar::ui

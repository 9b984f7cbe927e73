#include "platform/ui/application_main.h"

#include <unistd.h>

#include <QApplication>

#include <string>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/stop_signals.h"
#include "platform/foundation/bundle.h"
#include "platform/log/log.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_main_loop.h"
#include "platform/ui/quit_signals.h"

namespace pavonar::ui {
namespace {

// While the application is being made: the options whose words replace Qt's fatal message,
// and the handler of every other message.
const ApplicationMainOptions* starting_options = nullptr;
QtMessageHandler passed_on = nullptr;

// Qt's fatal message while the application is made is its last word before it aborts: no
// platform plugin started (its warnings before it said which and why). Nothing is set up
// yet that would need winding down, so the process ends here.
void message_while_starting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg || !starting_options) {
    if (passed_on) passed_on(type, context, message);
    return;
  }
  const std::string text = message.contains("platform plugin") && !starting_options->no_platform_problem.empty()
                               ? starting_options->no_platform_problem
                               : message.toStdString();
  // On the terminal as it is, and in the log file.
  log::plain(log::Level::error, text);
  ::_exit(starting_options->no_platform_status);
}

}  // namespace

int application_main(int argc, char** argv, const ApplicationMainOptions& options) {
  dispatch::block_stop_signals();
  starting_options = &options;
  passed_on = qInstallMessageHandler(message_while_starting);
  QApplication qt(argc, argv);
  qInstallMessageHandler(passed_on);
  starting_options = nullptr;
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

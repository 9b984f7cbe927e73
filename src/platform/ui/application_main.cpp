#include "platform/ui/application_main.h"

#include <unistd.h>

#include <QApplication>
#include <QRegularExpression>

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
// the handler of every other message, and what Qt said of its plugins so far.
const ApplicationMainOptions* starting_options = nullptr;
QtMessageHandler passed_on = nullptr;
NoPlatform no_platform;

// The name in Qt's `Could not find the Qt platform plugin "wayland" in ""`.
void note_plugin_not_found(const QString& message) {
  static const QRegularExpression not_found(R"re(Could not find the Qt platform plugin "([^"]*)")re");
  const auto match = not_found.match(message);
  if (match.hasMatch()) no_platform.not_found.push_back(match.captured(1).toStdString());
}

// The names in Qt's fatal message's last line, "Available platform plugins are: minimal, xcb."
std::vector<std::string> available_plugins(const QString& message) {
  static const QRegularExpression list("Available platform plugins are: ([^\\n]*?)\\.?$",
                                       QRegularExpression::MultilineOption);
  std::vector<std::string> names;
  const auto match = list.match(message);
  if (!match.hasMatch()) return names;
  for (const QString& name : match.captured(1).split(',', Qt::SkipEmptyParts))
    names.push_back(name.trimmed().toStdString());
  return names;
}

// Qt's fatal message while the application is made is its last word before it aborts: no
// platform plugin started (its warnings before it said which and why). Nothing is set up
// yet that would need winding down, so the process ends here.
void message_while_starting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg || !starting_options) {
    if (starting_options) note_plugin_not_found(message);
    if (passed_on) passed_on(type, context, message);
    return;
  }
  std::string text = message.toStdString();
  if (message.contains("platform plugin") && starting_options->no_platform_problem) {
    no_platform.available = available_plugins(message);
    text = starting_options->no_platform_problem(no_platform);
  }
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

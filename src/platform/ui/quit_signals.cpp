/*
 * Turns signals read from a non-blocking signalfd into a quit of the Qt loop; they must already be
 * blocked, or their usual action runs instead.
 */
#include "platform/ui/quit_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/dispatch/stop_signals.h"
#include "platform/log/log.h"

namespace pavonar::ui {

QuitSignals::QuitSignals() {
  const sigset_t set = dispatch::stop_signal_set();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    log::error("Cannot take SIGINT and SIGTERM: %s", strerror(errno));
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [fd = fd_] {
    signalfd_siginfo info{};
    // Reads until nothing is left, since the notifier fires again while data remains.
    while (read(fd, &info, sizeof info) == sizeof info) {
    }
    QCoreApplication::quit();
  });
}

QuitSignals::~QuitSignals() {
  // The notifier must go before the descriptor it watches.
  notifier_.reset();
  if (fd_ >= 0) close(fd_);
}

}  // namespace pavonar::ui

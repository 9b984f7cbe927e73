#include "platform/ui/quit_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/log/log.h"

namespace pavonar::ui {
namespace {

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_quit_signals() {
  sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals() {
  sigset_t set = quit_set();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    log::nslog("Cannot take SIGINT and SIGTERM: %s", strerror(errno));
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [fd = fd_] {
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == sizeof info) {
    }
    QCoreApplication::quit();
  });
}

QuitSignals::~QuitSignals() {
  notifier_.reset();
  if (fd_ >= 0) close(fd_);
}

}  // namespace pavonar::ui

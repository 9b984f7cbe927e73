#pragma once
// SIGINT and SIGTERM end the app like closing its window does: the Qt loop quits and the
// app winds down on the main thread. The signals are taken through a signalfd read by the
// loop, so no code runs in a signal handler.

#include <memory>

class QSocketNotifier;

namespace pavonar::ui {

class QuitSignals {
 public:
  // Needs the QApplication; quits it on SIGINT or SIGTERM.
  QuitSignals();
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace pavonar::ui

#pragma once
// Runs a program for a test (Xvfb, pavonar-broadcast) with its output captured, and makes
// sure it is gone when the test ends.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pavonar::test {

class ChildProcess {
 public:
  struct Environment {
    std::vector<std::string> set;    // "NAME=value"
    std::vector<std::string> unset;  // "NAME"
  };

  // Starts argv[0] (a path) with default signal handling; nullptr when it cannot start.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             const Environment& environment = {});
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signal_number);

  // The wait status once the child has exited, waiting at most `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Exit code of a normal exit, -1 for a signal, none when it did not end within `timeout`.
  std::optional<int> exit_code(std::chrono::milliseconds timeout);

  // Waits until stderr holds `text`; false after `timeout` or when the child closed it.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);
  // Everything written so far. A reader thread empties the pipes all along, so a child with
  // a busy log never stalls on a full pipe while the test waits for something else.
  const std::string& err();
  const std::string& out();

 private:
  ChildProcess() = default;
  void read_pipes();
  void drain();

  pid_t pid_ = -1;
  std::optional<int> status_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::mutex pending_mutex_;
  std::string pending_out_;
  std::string pending_err_;
  std::atomic<bool> stop_reading_{false};
  std::atomic<bool> pipes_closed_{false};
  std::thread reader_;
};

}  // namespace pavonar::test

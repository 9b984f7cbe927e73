#pragma once
// Collects the log lines written while the object lives (instead of stderr and stdout).

#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace pavonar::test {

class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](log::Stream, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace pavonar::test

#pragma once
// Runs one of the simulated devices in tools/ (roku-sim, netcast-sim) as a child process for
// a test and reads its status lines. Each sim prints "PROGRAM listening on IP:PORT" first.
// The test target also compiles tests/platform/replaykit/child_process.cpp and depends on
// the sim's target.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

namespace pavonar::test {

class SimProcess {
 public:
  using LineTest = std::function<bool(const std::string& line)>;

  // Starts `program` from the build's bin folder and waits for its "PROGRAM listening on
  // IP:PORT" line; nullptr (with the sim's output in a test failure) when it does not come
  // within `timeout`.
  template <typename Sim>
  static std::unique_ptr<Sim> launch(const std::string& program, std::vector<std::string> args,
                                     std::chrono::milliseconds timeout) {
    bool port_given = false;
    for (const auto& arg : args) port_given = port_given || arg == "--port" || arg.rfind("--port=", 0) == 0;
    if (!port_given) args.insert(args.begin(), {"--port", "0"});
    args.insert(args.begin(), (bin_dir() / program).string());
    std::unique_ptr<Sim> sim(new Sim());
    sim->child_ = ChildProcess::spawn(args);
    if (!sim->child_) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "cannot start " << args[0];
      return nullptr;
    }
    const std::regex kListening("^" + program + " listening on (.+):([0-9]+)$");
    std::smatch match;
    auto line = sim->wait_for_line(kListening, timeout);
    if (!line || !std::regex_match(*line, match, kListening)) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << program << " did not start:\n" << sim->child_->out() << sim->child_->err();
      return nullptr;
    }
    sim->address_ = match[1];
    sim->port_ = static_cast<uint16_t>(std::stoi(match[2]));
    return sim;
  }

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://" + address_ + ":" + std::to_string(port_); }

  // The first status line after the one the previous wait returned that matches (searched
  // with std::regex_search); none when none comes within `timeout` or the sim ended.
  std::optional<std::string> wait_for_line(const LineTest& test,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<std::string> found;
    wait_until(
        [&] {
          auto all = lines();
          for (; next_line_ < all.size(); ++next_line_) {
            if (test(all[next_line_])) {
              found = all[next_line_++];
              return true;
            }
          }
          return child_->wait(std::chrono::milliseconds(0)).has_value();
        },
        timeout);
    return found;
  }
  std::optional<std::string> wait_for_line(const std::regex& pattern,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_for_line([&](const std::string& line) { return std::regex_search(line, pattern); }, timeout);
  }
  std::optional<std::string> wait_for_line(const std::string& pattern,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_for_line(std::regex(pattern), timeout);
  }

  // Every complete status line so far, the waits' position aside.
  std::vector<std::string> lines() {
    std::vector<std::string> result;
    const std::string& out = child_->out();
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      result.push_back(out.substr(start, end - start));
    return result;
  }

  // SIGTERM, then the exit code (none when it did not end within `timeout`).
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    child_->signal(SIGTERM);
    return child_->exit_code(timeout);
  }

  ChildProcess& process() { return *child_; }

 protected:
  SimProcess() = default;

 private:

  std::unique_ptr<ChildProcess> child_;
  std::string address_;
  uint16_t port_ = 0;
  std::size_t next_line_ = 0;
};

}  // namespace pavonar::test

#pragma once
// Runs the third-party DIAL server (tools/test-peers/dial-server.js over the npm package
// peer-dial) as a child process for a test and reads its status lines.
//
//   if (auto missing = DialServerProcess::missing()) GTEST_SKIP() << *missing;
//   auto tv = DialServerProcess::start({"--app", "YouTube"});
//   ... point the code under test at tv->description_url() ...
//   EXPECT_TRUE(tv->wait_for_line("^launch YouTube "));
//
// tools/test-peers/install.sh puts the npm packages into <build>/test-peers (tools/test.sh
// runs it). The test target also compiles tests/platform/replaykit/child_process.cpp.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

namespace pavonar::test {

class DialServerProcess {
 public:
  // Why the peer cannot run here, or none when it can.
  static std::optional<std::string> missing() {
    if (!node()) return "node is not installed (tools/install-deps.sh installs it)";
    if (!std::filesystem::exists(modules() / "peer-dial")) {
      return "the npm test peers are not installed in " + modules().string() +
             " (run tools/test-peers/install.sh " + (bin_dir() / "..").lexically_normal().string() + ")";
    }
    return std::nullopt;
  }

  // Starts the server with `args` (--host defaults to 127.0.0.1) and waits for its
  // "dial-server listening on HOST:PORT" line; nullptr (with its output in a test failure)
  // when it does not come within `timeout`. `prefix` runs it through another program
  // (e.g. "ip netns exec NAME").
  static std::unique_ptr<DialServerProcess> start(std::vector<std::string> args = {},
                                                  std::vector<std::string> prefix = {},
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    bool host_given = false;
    for (const auto& arg : args) host_given = host_given || arg == "--host";
    if (!host_given) args.insert(args.begin(), {"--host", "127.0.0.1"});
    const auto script = std::filesystem::path(source_dir()) / "tools/test-peers/dial-server.js";
    std::vector<std::string> argv = prefix;
    argv.push_back(node().value_or("node"));
    argv.push_back(script.string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<DialServerProcess> server(new DialServerProcess());
    server->child_ = ChildProcess::spawn(argv, {{"NODE_PATH=" + modules().string()}, {}});
    if (!server->child_) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "cannot start " << argv[0];
      return nullptr;
    }
    static const std::regex kListening("^dial-server listening on (.+):([0-9]+)$");
    std::smatch match;
    auto line = server->wait_for_line("^dial-server listening on ", timeout);
    if (!line || !std::regex_match(*line, match, kListening)) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "dial-server did not start:\n"
                                         << server->child_->out() << server->child_->err();
      return nullptr;
    }
    server->address_ = match[1];
    server->port_ = static_cast<uint16_t>(std::stoi(match[2]));
    return server;
  }

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
  std::string description_url() const { return url("/ssdp/device-desc.xml"); }

  // The first status line after the one the previous wait returned that matches `pattern`;
  // none when none comes within `timeout` or the server ended.
  std::optional<std::string> wait_for_line(const std::string& pattern,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const std::regex re(pattern);
    std::optional<std::string> found;
    wait_until(
        [&] {
          const auto all = lines();
          for (; next_line_ < all.size(); ++next_line_) {
            if (std::regex_search(all[next_line_], re)) {
              found = all[next_line_++];
              return true;
            }
          }
          return child_->wait(std::chrono::milliseconds(0)).has_value();
        },
        timeout);
    return found;
  }

  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::istringstream in(child_->out());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  ChildProcess& process() { return *child_; }

 private:
  DialServerProcess() = default;

  static std::filesystem::path modules() { return (bin_dir() / ".." / "test-peers" / "node_modules").lexically_normal(); }

  static std::optional<std::string> node() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const auto candidate = std::filesystem::path(dir) / "node";
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
  }

  static const char* source_dir() {
    const char* dir = std::getenv("PAVONAR_SOURCE_DIR");
    return dir ? dir : ".";
  }

  std::unique_ptr<ChildProcess> child_;
  std::string address_;
  uint16_t port_ = 0;
  std::size_t next_line_ = 0;
};

}  // namespace pavonar::test

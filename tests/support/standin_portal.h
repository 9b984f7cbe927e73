#pragma once
// A private session bus (a dbus-daemon of the test's own, with a folder for activatable
// services) and the stand-in screen-sharing portal on it (tests/support/standin-portal.py),
// for the tests of the portal's client. The test target also compiles
// tests/platform/replaykit/child_process.cpp.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

namespace pavonar::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    using namespace std::chrono_literals;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
      problem_ = "dbus-daemon is not installed (tools/install-deps.sh installs it)";
      return;
    }
    dir_ = home() / "session-bus";
    std::filesystem::create_directories(dir_ / "services");
    const auto config = dir_ / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                             "<listen>unix:path=" << (dir_ / "bus").string() << "</listen>\n"
                             "<servicedir>" << (dir_ / "services").string() << "</servicedir>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                             "</busconfig>\n";
    daemon_ = ChildProcess::spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                                   "--nofork", "--print-address=1"});
    if (daemon_ && wait_until([&] { return daemon_->out().find('\n') != std::string::npos || daemon_->wait(0ms); }) &&
        !daemon_->wait(0ms)) {
      address_ = daemon_->out().substr(0, daemon_->out().find('\n'));
      return;
    }
    problem_ = "dbus-daemon did not start: " + (daemon_ ? daemon_->err() : std::string("cannot run it"));
    daemon_.reset();
  }

  bool running() const { return daemon_ != nullptr; }
  const std::string& problem() const { return problem_; }
  const std::string& address() const { return address_; }

  // Makes `name` activatable: the bus starts `command` when a call is made to it.
  void add_service(const std::string& name, const std::string& command) {
    std::ofstream(dir_ / "services" / (name + ".service"))
        << "[D-BUS Service]\nName=" << name << "\nExec=" << command << "\n";
  }

 private:
  std::filesystem::path dir_;
  std::string address_;
  std::string problem_;
  std::unique_ptr<ChildProcess> daemon_;
};

// The stand-in portal with the options given (see standin-portal.py), on `bus`, or, with
// `--producer` and no bus, beside a private PipeWire on a session bus of its own
// (tests/support/private-pipewire.sh), casting tools/pipewire-producer's picture.
class StandinPortal {
 public:
  StandinPortal(const PrivateSessionBus* bus, std::vector<std::string> options) {
    using namespace std::chrono_literals;
    const char* source_dir = std::getenv("PAVONAR_SOURCE_DIR");
    const std::filesystem::path source = source_dir ? source_dir : ".";
    std::vector<std::string> argv = {"/usr/bin/python3", (source / "tests/support/standin-portal.py").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess::Environment environment;
    if (bus) {
      environment.set.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
    } else {
      argv.insert(argv.begin(), {(source / "tests/support/private-pipewire.sh").string(), "--"});
    }
    process_ = ChildProcess::spawn(argv, environment);
    if (!process_ || !wait_until([&] { return has_line_starting("ready ") || process_->wait(0ms); }, 30s) ||
        !has_line_starting("ready ")) {
      problem_ = "the stand-in portal did not start: " + (process_ ? process_->out() + process_->err() : std::string());
      skipped_ = process_ && process_->exit_code(0ms) == 77;
      process_.reset();
      return;
    }
    std::istringstream ready(lines_starting("ready ")[0].substr(6));
    ready >> pid_ >> address_;
  }
  // Ends it the way that lets private-pipewire.sh stop its servers.
  ~StandinPortal() {
    if (!process_) return;
    signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
  }

  bool running() const { return process_ != nullptr; }
  // True when it could not start for want of a package (private-pipewire.sh skipped).
  bool skipped() const { return skipped_; }
  const std::string& problem() const { return problem_; }
  // The session bus it is on.
  const std::string& bus_address() const { return address_; }

  // The events it printed so far, one a line ("SelectSources restore_token=none ...").
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream out(process_->out());
    for (std::string line; std::getline(out, line);) all.push_back(line);
    return all;
  }
  bool has_line_starting(const std::string& prefix) const { return !lines_starting(prefix).empty(); }
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  // To the stand-in itself: SIGUSR1 closes the sessions (the desktop's Stop), SIGUSR2 drops
  // the backend's name, SIGKILL makes it vanish.
  void signal(int signal_number) {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }
  std::string err() const { return process_ ? process_->err() : std::string(); }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string problem_;
  bool skipped_ = false;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace pavonar::test

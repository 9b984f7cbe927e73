#pragma once
// A private Xvfb and a private PulseAudio server for one test, so capture can be tested
// against real servers (and against servers that stop answering). The test target also
// compiles tests/platform/replaykit/child_process.cpp.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/replaykit/child_process.h"
#include "support/test_support.h"

namespace pavonar::test {

// An Xvfb server on a display number it picks itself (it writes the number to its standard
// output once it accepts connections).
class Xvfb {
 public:
  Xvfb() {
    using namespace std::chrono_literals;
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      problem_ = "Xvfb is not installed (tools/install-deps.sh installs it)";
      return;
    }
    server_ = ChildProcess::spawn(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    if (server_ &&
        wait_until([&] { return server_->out().find('\n') != std::string::npos || server_->wait(0ms); },
                   10s) &&
        !server_->wait(0ms)) {
      display_ = ":" + server_->out().substr(0, server_->out().find('\n'));
      return;
    }
    problem_ = "Xvfb did not start: " + (server_ ? server_->err() : std::string("cannot run it"));
    server_.reset();
  }
  ~Xvfb() { resume(); }

  bool running() const { return server_ != nullptr; }
  const std::string& problem() const { return problem_; }
  const std::string& display() const { return display_; }
  void kill() { server_.reset(); }
  // Stops the server (SIGSTOP): connections stay open and nothing answers.
  void freeze() { server_->signal(SIGSTOP); }
  void resume() {
    if (server_) server_->signal(SIGCONT);
  }

 private:
  std::string display_;
  std::string problem_;
  std::unique_ptr<ChildProcess> server_;
};

// A PulseAudio server with a null sink as the default, on a socket in the test's home folder.
class PulseServer {
 public:
  PulseServer() {
    using namespace std::chrono_literals;
    if (access("/usr/bin/pulseaudio", X_OK) != 0) {
      problem_ = "pulseaudio is not installed (tools/install-deps.sh installs it)";
      return;
    }
    auto dir = home() / "pulse";
    std::filesystem::create_directories(dir);
    socket_ = (dir / "native").string();
    server_ = ChildProcess::spawn(
        {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--disable-shm=yes", "-L", "module-null-sink sink_name=silent", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        {{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(), "XDG_CONFIG_HOME=" + dir.string()},
         {}});
    if (server_ &&
        wait_until([&] { return std::filesystem::exists(socket_) || server_->wait(0ms); }, 10s) &&
        !server_->wait(0ms))
      return;
    problem_ = "pulseaudio did not start: " + (server_ ? server_->err() : std::string("cannot run it"));
    server_.reset();
  }
  ~PulseServer() { resume(); }

  bool running() const { return server_ != nullptr; }
  const std::string& problem() const { return problem_; }
  std::string address() const { return "unix:" + socket_; }
  void kill() { server_.reset(); }
  void freeze() { server_->signal(SIGSTOP); }
  void resume() {
    if (server_) server_->signal(SIGCONT);
  }

 private:
  std::string socket_;
  std::string problem_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace pavonar::test

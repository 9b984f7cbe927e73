/*
 * Starts the broadcast program as a detached child, finds and signals whichever broadcast runs,
 * and turns the child's end into a status the app can show. Each public call goes through
 * running_pid(), which first lets collect() reap a finished child, so failures are noticed only
 * when one of them is called. The child's stderr file is the channel for its reason: start()
 * empties it and last_reason() reads it after the exit. A broadcast started elsewhere is known
 * only by its lock, so its exit status is never seen here.
 */
#include "platform/replaykit/broadcast_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>

#include "platform/foundation/paths.h"
#include "platform/log/log.h"
#include "platform/replaykit/broadcast_host.h"
#include "platform/replaykit/broadcast_lock.h"

extern char** environ;

namespace pavonar::replaykit {
namespace {

std::filesystem::path this_program_folder() {
  std::error_code error;
  // The link leads to the executable itself, so the folder is right whatever the working directory
  // is. If it cannot be read, the working directory is used.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : exe.parent_path();
}

}  // namespace

// Only the file names come from the default lock and state paths; `folder` replaces their
// directory, so another folder gives a separate set of files.
BroadcastLauncher::BroadcastLauncher(std::filesystem::path program, std::vector<std::string> arguments,
                                     std::filesystem::path folder)
    : program_(std::move(program)),
      arguments_(std::move(arguments)),
      lock_path_(folder / broadcast_lock_path().filename()),
      state_path_(folder / broadcast_state_path().filename()),
      stderr_path_(folder / "broadcast.stderr") {}

BroadcastLauncher BroadcastLauncher::beside_this_program() {
  return BroadcastLauncher(this_program_folder() / "pavonar-broadcast", {}, foundation::paths::settings_dir());
}

bool BroadcastLauncher::start(std::string& problem) {
  if (auto pid = running_pid()) {
    problem = log::format("A broadcast is already running (process %d).", static_cast<int>(*pid));
    return false;
  }
  failed_status_.reset();
  failure_reason_.clear();
  declined_reason_.clear();

  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> pointers;
  // The pointers lead into the strings of argv, which must stay unchanged until posix_spawn() has
  // returned. The null pointer added below ends the list.
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Nothing of the app (its display connection, sockets, files) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked or ignored signal would be inherited by the child. The empty mask and the default
  // actions let SIGTERM from stop() reach it whatever the app has set for itself.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A session of its own: the app's terminal, process group and end are not the broadcast's.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn() returns the error number itself, so rc goes to strerror() and not errno.
  if (rc != 0) {
    problem = log::format("%s cannot be started: %s", argv[0].c_str(), std::strerror(rc));
    return false;
  }
  child_ = pid;
  log::nslog("Broadcast started: %s (process %d)", argv[0].c_str(), static_cast<int>(pid));
  return true;
}

bool BroadcastLauncher::stop() {
  auto pid = running_pid();
  if (!pid) return false;
  // True means only that the signal was sent. The broadcast may still be finishing, and status()
  // shows it as running until it has gone.
  return ::kill(*pid, SIGTERM) == 0;
}

BroadcastStatus BroadcastLauncher::status() {
  BroadcastStatus status;
  if (auto pid = running_pid()) {
    status.running = true;
    status.pid = *pid;
    // A state left by an earlier broadcast is not this one's.
    auto state = read_broadcast_state(state_path_);
    if (state && state->pid == *pid) status.state = std::move(state);
  }
  status.failed_status = failed_status_;
  status.failure_reason = failure_reason_;
  status.declined_reason = declined_reason_;
  return status;
}

std::optional<pid_t> BroadcastLauncher::running_pid() {
  collect();
  // A child counts as running from the moment it is spawned, before it can have taken the lock;
  // otherwise a second start() right after the first would launch another one.
  if (child_ != 0) return child_;
  auto holder = BroadcastLock::holder(lock_path_);
  // Only a positive id may get to kill(): 0 would signal the app's own process group and -1 every
  // process it may signal.
  if (holder && *holder > 0) return holder;
  return std::nullopt;
}

void BroadcastLauncher::collect() {
  if (child_ == 0) return;
  int wait_status = 0;
  // WNOHANG returns 0 at once while the child still runs. After any other result child_ is
  // cleared, because a reaped id may be given to an unrelated process.
  const pid_t done = ::waitpid(child_, &wait_status, WNOHANG);
  if (done == 0) return;
  const pid_t pid = child_;
  child_ = 0;
  if (done < 0) return;  // not ours to collect any more
  // One number holds both kinds of end: exit status 2 stays 2, and a death by SIGKILL becomes -9.
  int code = 0;
  if (WIFEXITED(wait_status))
    code = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    code = -WTERMSIG(wait_status);
  // Stopped: also a SIGTERM that came before the program had set up its own handling.
  if (code == 0 || code == -SIGTERM || code == -SIGINT) return;
  if (code == BroadcastHost::kExitDeclined) {
    declined_reason_ = last_reason(pid);
    if (declined_reason_.empty()) declined_reason_ = "Not broadcasting: no screen was chosen.";
    log::nslog("Broadcast not started: %s", declined_reason_.c_str());
    return;
  }
  failed_status_ = code;
  failure_reason_ = last_reason(pid);
  if (failure_reason_.empty())
    failure_reason_ = code > 0 ? log::format("The broadcast ended with exit status %d.", code)
                               : log::format("The broadcast was ended by signal %d.", -code);
  log::error("Broadcast failed (%d): %s", code, failure_reason_.c_str());
}

// The program's log lines read "<date> <time> <name>[<pid>] text"; its reason is written as
// plain lines (one or more), and log lines may follow it.
std::string BroadcastLauncher::last_reason(pid_t pid) const {
  // The process id is part of the pattern, so a line in the log format but with another id counts
  // as reason text.
  const std::regex log_line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d+ \\S+\\[" + std::to_string(pid) +
                            "\\] ");
  std::ifstream in(stderr_path_);
  std::string line;
  std::string block;
  std::string reason;
  // Ends a run of plain lines. A run with any text replaces the earlier reason and a blank one
  // leaves it, so "A", a log line, "B", "C", a log line gives "B" and "C" as one reason of two
  // lines.
  auto close_block = [&] {
    const auto end = block.find_last_not_of(" \t\n");
    const auto begin = block.find_first_not_of(" \t\n");
    if (end != std::string::npos) reason = block.substr(begin, end - begin + 1);
    block.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_search(line, log_line)) {
      close_block();
      continue;
    }
    // Bounded: the person reads it on the picker.
    if (block.size() < 2000) block += line + "\n";
  }
  // The reason may be the last thing in the file, with no log line after it to close the block.
  close_block();
  return reason;
}

}  // namespace pavonar::replaykit

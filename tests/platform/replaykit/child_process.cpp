/*
 * Spawns a program with its stdout and stderr on pipes and follows it until it is reaped. A reader
 * thread moves bytes from the pipes into two pending strings under a mutex, and drain() moves
 * those on to out_ and err_ on the caller's thread. Those two are read without the lock, so the
 * public methods belong to one thread. An empty status_ means the child has not been reaped, so
 * pid_ still names it; signalling, waiting and the destructor all go by that.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/test_support.h"

extern char** environ;

namespace pavonar::test {
namespace {

// Inherited entries named in either list are left out before the new ones are appended, so a
// changed name does not appear twice: with "DISPLAY=:5" in `set`, an inherited "DISPLAY=:0" is
// dropped. A name in both lists ends up set.
std::vector<std::string> make_environment(const ChildProcess::Environment& changes) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = name_of(entry);
    bool dropped = false;
    for (const auto& u : changes.unset) dropped = dropped || u == name;
    for (const auto& s : changes.set) dropped = dropped || name_of(s) == name;
    if (!dropped) result.push_back(entry);
  }
  result.insert(result.end(), changes.set.begin(), changes.set.end());
  return result;
}

// The result points into `texts`, which must stay alive and unchanged while it is used. The
// closing null is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                  const Environment& environment) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original descriptors out of this child and of others spawned later.
  // The copies that dup2 makes on stdout and stderr lose the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // The test process may block signals (the broadcast host does); the child starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Exec resets handlers by itself but leaves an ignored signal ignored, so these are put back to
  // default explicitly.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = make_environment(environment);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attributes, arg_pointers.data(),
                       env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must give up its write ends, or the reader would never see the end of the pipes
  // after the child closes its own.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->out_fd_ = out_pipe[0];
  child->err_fd_ = err_pipe[0];
  fcntl(child->out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(child->err_fd_, F_SETFL, O_NONBLOCK);
  // Started last, when the descriptors it reads are set. The raw pointer stays valid because the
  // destructor joins the thread.
  child->reader_ = std::thread([raw = child.get()] { raw->read_pipes(); });
  return child;
}

ChildProcess::~ChildProcess() {
  // A reaped child's process id may be reused, so the kill is only for one without a status.
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  close(out_fd_);
  close(err_fd_);
}

void ChildProcess::read_pipes() {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* pending[2] = {&pending_out_, &pending_err_};
  char buffer[16384];
  int open_pipes = 2;
  // Polls with a short bound so that the destructor's stop is seen even when a grandchild
  // keeps a pipe open.
  while (!stop_reading_ && open_pipes > 0) {
    if (poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then returns 0
      // and the pipe counts as closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(pending_mutex_);
        pending[i]->append(buffer, std::size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fds[i].fd = -1;  // closed: poll ignores it from now on
        --open_pipes;
      }
    }
  }
  pipes_closed_ = open_pipes == 0;
}

void ChildProcess::signal(int signal_number) {
  if (!status_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  wait_until(
      [this] {
        drain();
        if (status_) return true;
        int status = 0;
        // waitpid hands out the status once, so it is kept here for later calls.
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
      },
      timeout);
  // What the child wrote just before it ended is read to the end of its pipes.
  if (status_) wait_until([this] { return pipes_closed_.load(); }, std::chrono::seconds(2));
  // Picks up what the reader added after the last drain in the loop above.
  drain();
  return status_;
}

std::optional<int> ChildProcess::exit_code(std::chrono::milliseconds timeout) {
  auto status = wait(timeout);
  if (!status) return std::nullopt;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  // Searches all of stderr each round, so text split across two reads is found, and text that came
  // before the call counts at once.
  return wait_until(
      [&] {
        drain();
        return err_.find(text) != std::string::npos;
      },
      timeout);
}

const std::string& ChildProcess::err() {
  drain();
  return err_;
}

const std::string& ChildProcess::out() {
  drain();
  return out_;
}

void ChildProcess::drain() {
  std::lock_guard lock(pending_mutex_);
  out_ += pending_out_;
  err_ += pending_err_;
  pending_out_.clear();
  pending_err_.clear();
}

}  // namespace pavonar::test

#pragma once
// The lock a running broadcast holds: a POSIX record lock on "broadcast.lock" in the
// settings folder, with the holder's process id written in the file. The kernel lets the
// lock go when the process ends however it ends, so a held lock always means a broadcast
// that runs now, and the kernel names its process: one broadcast per settings suite, and
// the app's picker finds one that was started before the app or from a shell.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace pavonar::replaykit {

// <settings folder>/broadcast.lock
std::filesystem::path broadcast_lock_path();

class BroadcastLock {
 public:
  // Takes the lock for this process and writes its id into the file; nullptr when another
  // process holds it (its id in `holder`, when given) or the file cannot be opened.
  static std::unique_ptr<BroadcastLock> acquire(const std::filesystem::path& path, pid_t* holder = nullptr);
  // The process that holds the lock at `path` (another process than the caller), or none.
  static std::optional<pid_t> holder(const std::filesystem::path& path);

  ~BroadcastLock();  // lets the lock go
  BroadcastLock(const BroadcastLock&) = delete;
  BroadcastLock& operator=(const BroadcastLock&) = delete;

 private:
  explicit BroadcastLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace pavonar::replaykit

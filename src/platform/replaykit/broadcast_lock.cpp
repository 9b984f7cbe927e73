/*
 * Keeps one broadcast per lock file by means of a record lock that lasts as long as the
 * BroadcastLock object or its process. acquire() takes it without waiting, and holder() only asks
 * the kernel who has it.
 */
#include "platform/replaykit/broadcast_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/foundation/paths.h"

namespace pavonar::replaykit {
namespace {

// A length of 0 reaches to the end of the file however far it grows, so the lock also covers the
// id written after it is taken.
struct flock whole_file(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

std::filesystem::path broadcast_lock_path() { return foundation::paths::settings_dir() / "broadcast.lock"; }

std::unique_ptr<BroadcastLock> BroadcastLock::acquire(const std::filesystem::path& path, pid_t* holder) {
  // Record locks go with any descriptor of the file that the process closes: this one is
  // the only one the process opens.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    // F_GETLK overwrites the probe with the lock in the way, or sets F_UNLCK if that has gone
    // since the failed attempt; the holder is then given as 0.
    struct flock probe = whole_file(F_WRLCK);
    if (holder) *holder = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
    ::close(fd);
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // A failed write is ignored: holder() takes the id from the kernel, not from the file's text.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return std::unique_ptr<BroadcastLock>(new BroadcastLock(fd));
}

std::optional<pid_t> BroadcastLock::holder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A process's own locks never conflict with its probe. The process that holds the lock must not
  // call this, since closing the descriptor would drop its lock.
  struct flock probe = whole_file(F_WRLCK);
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  if (!held) return std::nullopt;
  return probe.l_pid;
}

BroadcastLock::~BroadcastLock() { ::close(fd_); }

}  // namespace pavonar::replaykit

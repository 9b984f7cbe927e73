/*
 * Replaces files through a temporary beside them and clears away temporaries whose writer is gone.
 * Both public writers share replace_file(), which fills, optionally syncs, closes and renames in
 * that order, and removes the temporary after a failure. The pid in the temporary's name links the
 * two halves: cleanup reads it back to decide whether that process still exists.
 */
#include "platform/foundation/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace pavonar::foundation {
namespace {

// "<file>.<pid>.tmp": one temporary per writing process, so the name tells whether its
// writer still runs.
constexpr std::string_view kTemporarySuffix = ".tmp";

std::filesystem::path temporary_name(const std::filesystem::path& file, pid_t pid) {
  return file.string() + "." + std::to_string(pid) + std::string(kTemporarySuffix);
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code write_all(int fd, std::string_view contents) {
  // write() may take only part of the data, so the written front is cut off and the loop goes on:
  // 10 bytes with 4 written leave 6. After EINTR nothing was written and the call is repeated.
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  // An empty parent path means the working directory. Errors are dropped here, because the rename
  // has already taken effect.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view contents, mode_t mode,
                             bool synced) {
  const auto temporary = temporary_name(file, ::getpid());
  // A temporary left by an earlier process of the same pid keeps its own mode when opened:
  // the new one is made afresh, with ours.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return last_error();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  std::error_code error = write_all(fd, contents);
  // The flush must precede the rename, or after a power loss the new name could lead to incomplete
  // data.
  if (!error && synced && ::fsync(fd) != 0) error = last_error();
  // The descriptor is closed even after an error, and the first error is the one kept.
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  if (synced) sync_folder(file.parent_path());
  return {};
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view contents,
                                      mode_t mode) {
  return replace_file(file, contents, mode, true);
}

std::error_code write_file_atomically_unsynced(const std::filesystem::path& file, std::string_view contents,
                                               mode_t mode) {
  return replace_file(file, contents, mode, false);
}

void remove_abandoned_temporaries(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + kTemporarySuffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        !name.ends_with(kTemporarySuffix))
      continue;
    // For "a.json" the name "a.json.123.tmp" yields "123"; anything but a whole positive number is
    // left alone.
    const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
    pid_t pid = 0;
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (problem != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    // Signal 0 only tests for existence. ESRCH alone proves the process gone; EPERM means it
    // exists but belongs to another user.
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace pavonar::foundation

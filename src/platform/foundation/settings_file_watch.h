#pragma once
// Tells whether a settings file may have changed since the last look, at the cost of one
// non-blocking read() of an inotify descriptor that watches the file's folder.
//
// Why a quiet answer can be trusted: the kernel queues the event of a change inside the
// changing process's own system call (write, truncate, rename, unlink, ...), before that
// call returns. SQLite commits by writing frames to "<file>-wal" and checkpoints by writing
// "<file>", so every commit whose write() returned before changed() started has left an
// event that changed() reads. ("<file>-shm" is written through a memory mapping and raises
// nothing, but a commit never touches only that file.)
//
// Only events about the file's own names count: "<file>" and its companions "<file>-wal",
// "<file>-shm", "<file>-journal". Writes to other files of the folder are drained and ignored.
//
// Not seen: a folder above the settings folder renamed or replaced (the watch stays on the
// old folder), and writes made through another hard link to the file from another folder.

#include <filesystem>
#include <string>

namespace pavonar::foundation {

class SettingsFileWatch {
 public:
  explicit SettingsFileWatch(const std::filesystem::path& file);
  ~SettingsFileWatch();
  SettingsFileWatch(const SettingsFileWatch&) = delete;
  SettingsFileWatch& operator=(const SettingsFileWatch&) = delete;

  // False only when the kernel reported nothing about the file's names since the last call.
  // True after any such event, after lost events (queue overflow), when the folder itself
  // went away or moved (the watch is then set up again on a later call), and on every call
  // while no watch can be had (no inotify instance left, folder missing).
  bool changed();
  // Whether a watch is in place now, i.e. whether the next changed() can answer false.
  bool watching() const { return watch_ >= 0; }

 private:
  bool is_ours(const char* name) const;

  std::filesystem::path folder_;
  std::string name_;
  int fd_ = -1;
  int watch_ = -1;
};

}  // namespace pavonar::foundation

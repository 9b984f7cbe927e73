#include "platform/foundation/settings_file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pavonar::foundation {
namespace {

// Everything that can change what a name in the folder holds: writes and truncation
// (IN_MODIFY), names coming and going, and the folder itself going. Opening, reading and
// closing raise nothing, so readers (this process included) do not disturb each other.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                             IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder itself is gone or elsewhere: the watch no longer tells about the path.
constexpr uint32_t kWatchLost = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

SettingsFileWatch::SettingsFileWatch(const std::filesystem::path& file)
    : folder_(file.parent_path()), name_(file.filename().string()) {
  // Without an instance (the per-user limit is small) changed() always says yes, and the
  // store asks the file every time, as it would without a watch.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) watch_ = inotify_add_watch(fd_, folder_.c_str(), kEvents);
}

SettingsFileWatch::~SettingsFileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool SettingsFileWatch::is_ours(const char* name) const {
  return name_.compare(name) == 0 ||
         (std::strncmp(name, name_.c_str(), name_.size()) == 0 && name[name_.size()] == '-');
}

bool SettingsFileWatch::changed() {
  if (fd_ < 0) return true;
  bool changed = false;
  if (watch_ < 0) {
    // What happened before the watch existed is unknown.
    watch_ = inotify_add_watch(fd_, folder_.c_str(), kEvents);
    if (watch_ < 0) return true;
    changed = true;
  }
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t size = ::read(fd_, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0 && errno == EAGAIN) return changed;  // the queue is empty: the usual answer
    if (size <= 0) return true;
    for (char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;
      } else if (event->wd != watch_) {
        // Left over from a watch given up below.
      } else if (event->mask & kWatchLost) {
        if (!(event->mask & IN_IGNORED)) inotify_rm_watch(fd_, watch_);
        watch_ = -1;
        changed = true;
      } else if (event->len > 0 && is_ours(event->name)) {
        changed = true;
      }
    }
  }
}

}  // namespace pavonar::foundation

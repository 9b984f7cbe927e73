#include "platform/ui/session_lock_watch.h"

namespace pavonar::ui {
namespace {

// (interface, object path) of the screen savers that announce ActiveChanged(bool).
const char* const kSources[][2] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

}  // namespace

SessionLockWatch::SessionLockWatch(Listener listener, QDBusConnection bus)
    : listener_(std::move(listener)), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  for (const auto& [interface, path] : kSources)
    watching_ |= bus_.connect(QString(), path, interface, "ActiveChanged", this,
                              SLOT(activeChanged(bool)));
}

SessionLockWatch::~SessionLockWatch() {
  if (!bus_.isConnected()) return;
  for (const auto& [interface, path] : kSources)
    bus_.disconnect(QString(), path, interface, "ActiveChanged", this, SLOT(activeChanged(bool)));
}

void SessionLockWatch::activeChanged(bool active) {
  if (listener_) listener_(active);
}

}  // namespace pavonar::ui

#pragma once
// Follows whether the desktop session is locked (its screen saver active), from the screen
// saver's ActiveChanged signal on the session bus (freedesktop and GNOME names). Without a
// session bus the session simply counts as unlocked.

#include <functional>

#include <QDBusConnection>
#include <QObject>

namespace pavonar::ui {

class SessionLockWatch final : public QObject {
  Q_OBJECT

 public:
  using Listener = std::function<void(bool locked)>;

  explicit SessionLockWatch(Listener listener,
                            QDBusConnection bus = QDBusConnection::sessionBus());
  ~SessionLockWatch() override;

  // Whether the signals are being received.
  bool watching() const { return watching_; }

 private slots:
  void activeChanged(bool active);

 private:
  Listener listener_;
  QDBusConnection bus_;
  bool watching_ = false;
};

}  // namespace pavonar::ui

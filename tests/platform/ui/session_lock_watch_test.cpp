#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <vector>

#include "platform/ui/session_lock_watch.h"
#include "support/test_support.h"

namespace pavonar::ui {
namespace {

using test::wait_until;

// A private session bus for the test.
class PrivateBus {
 public:
  PrivateBus() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return;
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) return;
    if (!wait_until([&] { return daemon_.canReadLine(); }, std::chrono::seconds(5))) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (auto& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool running() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  std::vector<QString> names_;
};

void announce(QDBusConnection& bus, const char* path, const char* interface, bool active) {
  auto signal = QDBusMessage::createSignal(path, interface, "ActiveChanged");
  signal << active;
  ASSERT_TRUE(bus.send(signal));
}

TEST(SessionLockWatch, FollowsTheScreenSaversOfBothDesktops) {
  PrivateBus bus;
  if (!bus.running()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
  std::vector<bool> seen;
  SessionLockWatch watch([&](bool locked) { seen.push_back(locked); }, bus.connect("watch"));
  ASSERT_TRUE(watch.watching());

  QDBusConnection screen_saver = bus.connect("screen-saver");
  announce(screen_saver, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true);
  ASSERT_TRUE(wait_until([&] { return seen.size() == 1; }));
  announce(screen_saver, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", false);
  ASSERT_TRUE(wait_until([&] { return seen.size() == 2; }));
  announce(screen_saver, "/org/freedesktop/ScreenSaver", "org.freedesktop.Other", true);
  announce(screen_saver, "/ScreenSaver", "org.freedesktop.ScreenSaver", true);
  ASSERT_TRUE(wait_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(SessionLockWatch, WithoutABusTheSessionCountsAsUnlocked) {
  std::vector<bool> seen;
  SessionLockWatch watch([&](bool locked) { seen.push_back(locked); },
                         QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nowhere"));
  EXPECT_FALSE(watch.watching());
  EXPECT_TRUE(seen.empty());
  QDBusConnection::disconnectFromBus("nowhere");
}

}  // namespace
}  // namespace pavonar::ui

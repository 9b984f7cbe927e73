// The browse whose states the local-network check watches, without any daemon to reach
// (the states over private daemons are checked by the check's own tests).

#include "platform/net/bonjour_browser.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::net {
namespace {

using State = BonjourBrowser::State;

class States {
 public:
  BonjourBrowser::StateHandler handler() {
    return [this](State state, const foundation::ErrorPtr& error) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(state, error ? error->code() : 0);
    };
  }
  std::vector<std::pair<State, long>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<State, long>> seen_;
};

TEST(BonjourBrowser, WithoutADaemonItWaitsAndACancelAfterTheHandlerWentIsNotHeard) {
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (test::home() / "no-bus").string());
  States states;
  auto browser = BonjourBrowser::make("_roku._tcp", "local.");
  browser->setStateUpdateHandler(states.handler());
  browser->start(dispatch::make_serial_queue("browse"));
  ASSERT_TRUE(test::wait_until([&] { return states.seen().size() == 2; }));
  EXPECT_EQ(states.seen()[0], std::pair(State::setup, 0L));
  EXPECT_EQ(states.seen()[1], std::pair(State::waiting, kDNSServiceErrServiceNotRunning));

  browser->cancel();
  ASSERT_TRUE(test::wait_until([&] { return states.seen().size() == 3; }));
  EXPECT_EQ(states.seen()[2].first, State::cancelled);

  // A second browse whose handler goes before the cancel: the cancel is not heard.
  States quiet;
  auto second = BonjourBrowser::make("_roku._tcp");
  second->setStateUpdateHandler(quiet.handler());
  auto queue = dispatch::make_serial_queue("quiet");
  second->start(queue);
  ASSERT_TRUE(test::wait_until([&] { return quiet.seen().size() == 2; }));
  second->setStateUpdateHandler(nullptr);
  second->cancel();
  queue->sync([] {});
  EXPECT_EQ(quiet.seen().size(), 2u);
}

}  // namespace
}  // namespace pavonar::net

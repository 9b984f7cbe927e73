// The local-network check: the probe's outcomes over a scripted browse and over a real one
// without any daemon, and the main screen's alerts and neighbour request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/check_network_policy.h"
#include "app/network_policy_alerts.h"
#include "common/shared_settings.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"
#include "support/log_capture.h"
#include "support/private_bonjour.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = net::BonjourBrowser::State;
using test::wait_until;

// A browse whose states the test chooses.
class ScriptedBrowse : public net::BonjourBrowser {
 public:
  static std::shared_ptr<ScriptedBrowse> make() {
    struct Made : ScriptedBrowse {};
    return std::make_shared<Made>();
  }
  // Plays one state change as the browser itself would report it. A dns_error of 0 means no error
  // and is passed on as a null error; any other code is wrapped first.
  void enter(State state, long dns_error = 0) {
    report(state, dns_error ? net::dns_service_error(dns_error) : nullptr);
  }
  // Counts the call before handing it to the base class, so a test can require that a probe
  // cancels its browse exactly once.
  void cancel() override {
    ++cancels;
    BonjourBrowser::cancel();
  }
  int cancels = 0;
};

// Notes the check's notifications in order.
class Posts {
 public:
  // Both observers are registered under `this` as their owner, and their callbacks write to
  // `names` through that pointer, so the destructor has to remove them before the object goes.
  Posts() {
    for (const char* name : {kNetworkPolicyOK, kNetworkPolicyDenied})
      foundation::NotificationCenter::default_center().add_observer_for(
          this, name, nullptr, [this](const foundation::Notification& n) { names.push_back(n.name); });
  }
  ~Posts() { foundation::NotificationCenter::default_center().remove_observers(this); }
  std::vector<std::string> names;
};

// CheckNetworkPolicy is one shared object, so state left by one test would reach the next. The
// fixture gives each test a scripted browser and takes it away again, and keeps the log and the
// posted notifications for the test to compare.
class CheckNetworkPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory stores the new browse in the fixture as well as returning it; that is how a test
    // gets hold of the browse its probe is using. Each call replaces the previous one.
    CheckNetworkPolicy::shared().setBrowserFactory([this] { return browse = ScriptedBrowse::make(); });
  }
  void TearDown() override {
    // A probe still running here would make the next test's probe count as a second one and be
    // dropped. It is stopped before the factory goes.
    if (CheckNetworkPolicy::shared().isChecking()) CheckNetworkPolicy::shared().stopCheck();
    // The factory captures this fixture, which the shared object outlives. A null factory brings
    // back the real browse.
    CheckNetworkPolicy::shared().setBrowserFactory(nullptr);
  }
  // Looks for the whole line, not a part of it, in everything the test has logged so far. The
  // local copy makes both iterators belong to the same container.
  bool has_line(const std::string& line) {
    auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // False when the probe is still running after 5 s, so callers assert on it before they look at
  // what was posted.
  bool probe_over() {
    return wait_until([] { return !CheckNetworkPolicy::shared().isChecking(); }, 5s);
  }

  test::LogCapture log;
  Posts posts;
  std::shared_ptr<ScriptedBrowse> browse;
};

// Runs every row through a probe of its own. The rows fix two rules: only PolicyDenied counts as a
// refusal, so a missing daemon, NoAuth and an unknown failure all post OK; and a first run holds
// back the OK but not the denial.
TEST_F(CheckNetworkPolicyTest, EachBrowseOutcomeEndsInItsNotification) {
  struct Case {
    const char* what;
    bool firstRun;
    State state;
    long error;
    std::vector<std::string> posted;
    std::vector<std::string> logged;
  };
  // For example, "browsing, first run" enters ready with error 0: the log gets its ready line, but
  // `posted` is empty. "refused, first run" enters waiting with PolicyDenied and still posts
  // kNetworkPolicyDenied.
  const Case cases[] = {
      {"browsing", false, State::ready, 0, {kNetworkPolicyOK}, {"[CheckNetworkPolicy] ready"}},
      {"browsing, first run", true, State::ready, 0, {}, {"[CheckNetworkPolicy] ready"}},
      {"refused", false, State::waiting, net::kDNSServiceErrPolicyDenied, {kNetworkPolicyDenied},
       {"[CheckNetworkPolicy] waiting -65570: PolicyDenied", "[CheckNetworkPolicy] ERROR: kDNSServiceErr_PolicyDenied"}},
      {"refused, first run", true, State::waiting, net::kDNSServiceErrPolicyDenied, {kNetworkPolicyDenied},
       {"[CheckNetworkPolicy] ERROR: kDNSServiceErr_PolicyDenied"}},
      {"no daemon", false, State::waiting, net::kDNSServiceErrServiceNotRunning, {kNetworkPolicyOK},
       {"[CheckNetworkPolicy] waiting -65563: ServiceNotRunning"}},
      {"browse not permitted", false, State::failed, net::kDNSServiceErrNoAuth, {kNetworkPolicyOK},
       {"[CheckNetworkPolicy] failed", "[CheckNetworkPolicy] ERROR: kDNSServiceErr_NoAuth"}},
      {"browse failed", false, State::failed, net::kDNSServiceErrUnknown, {kNetworkPolicyOK},
       {"[CheckNetworkPolicy] failed"}},
  };
  for (const auto& c : cases) {
    // Emptied for each row, because the comparison below is with the full list: a leftover or a
    // repeated post would fail it.
    posts.names.clear();
    CheckNetworkPolicy::checkWithFirstRun(c.firstRun);
    // The probe has to be running by now, since only then does `browse` point to this row's browse
    // and not to the last row's, or to nothing.
    ASSERT_TRUE(CheckNetworkPolicy::shared().isChecking()) << c.what;
    browse->enter(c.state, c.error);
    ASSERT_TRUE(probe_over()) << c.what;
    EXPECT_EQ(posts.names, c.posted) << c.what;
    for (const auto& line : c.logged) EXPECT_TRUE(has_line(line)) << c.what << ": " << line;
    EXPECT_TRUE(has_line("[CheckNetworkPolicy] setup")) << c.what;
    // Each row has a new browse whose count starts at 0, so 1 means that the probe let go of it
    // once, however it ended.
    EXPECT_EQ(browse->cancels, 1) << c.what;
  }
  // A refusal ends the probe at once: its timer never posts afterwards, and the browse's
  // own cancellation is not reported.
  CheckNetworkPolicy::checkWithFirstRun(false);
  browse->enter(State::waiting, net::kDNSServiceErrPolicyDenied);
  ASSERT_TRUE(probe_over());
  // Drops the denial that was just posted, so that whatever is in the list after the wait came
  // late.
  posts.names.clear();
  // The condition never holds, so this waits the full 1.5 s and gives a late post time to arrive.
  test::wait_until([] { return false; }, 1500ms);
  EXPECT_THAT(posts.names, IsEmpty());
  // The search covers the log of the whole test, so it speaks for the table's seven probes as well
  // as for this one.
  EXPECT_FALSE(has_line("[CheckNetworkPolicy] cancelled"));
}

TEST_F(CheckNetworkPolicyTest, AProbeWhileOneRunsIsDropped) {
  CheckNetworkPolicy::checkWithFirstRun(true);
  // Keeps the first browse. Had the second call started a probe, the factory would have put
  // another one in `browse`.
  auto first = browse;
  CheckNetworkPolicy::checkWithFirstRun(false);
  EXPECT_EQ(browse, first);
  EXPECT_TRUE(has_line("[CheckNetworkPolicy] already checking"));
  // The test enters no state, so the probe has to come to its end by itself.
  ASSERT_TRUE(probe_over());
  EXPECT_THAT(posts.names, IsEmpty());  // the running probe's first run holds
  EXPECT_TRUE(has_line("[CheckNetworkPolicy] done"));
}

TEST_F(CheckNetworkPolicyTest, WithoutAnAvahiDaemonTheRealBrowseWaitsAndThePermissionCountsAsGranted) {
  CheckNetworkPolicy::shared().setBrowserFactory(nullptr);
  // Nothing listens at this path, so the browse cannot reach a system bus. The variable is set
  // before the probe starts and is put back when the test ends.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (test::home() / "no-bus").string());
  CheckNetworkPolicy::checkWithFirstRun(false);
  ASSERT_TRUE(probe_over());
  EXPECT_THAT(posts.names, ElementsAre(kNetworkPolicyOK));
  auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // rfind with position 0 tests only the start of the line. The reason in the brackets is left
    // open, as its wording is not fixed here.
    return line.rfind("[CheckNetworkPolicy] waiting -65563: ServiceNotRunning (", 0) == 0;
  })) << testing::PrintToString(lines);
}

// Against a private avahi-daemon (root): a browse that the bus policy refuses counts as
// denied, one that runs as granted.
TEST_F(CheckNetworkPolicyTest, ARealBrowseIsDeniedWhenThePolicyRefusesIt) {
  std::string why;
  auto network = test::PrivateBonjour::make(&why, {.deny_browsing = true});
  // Without the private daemon there is nothing to test, so the test is skipped with the reason
  // that make() wrote to `why`.
  if (!network) GTEST_SKIP() << why;
  CheckNetworkPolicy::shared().setBrowserFactory(nullptr);
  // Declared after `network`, so it is destroyed first: the variable is restored before the
  // private bus goes away.
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", network->desktop_bus());
  CheckNetworkPolicy::checkWithFirstRun(false);
  ASSERT_TRUE(probe_over());
  EXPECT_THAT(posts.names, ElementsAre(kNetworkPolicyDenied));
  EXPECT_TRUE(has_line("[CheckNetworkPolicy] waiting -65570: PolicyDenied (Access denied)"))
      << testing::PrintToString(log.lines());
}

TEST_F(CheckNetworkPolicyTest, ARealBrowseThatRunsCountsAsGranted) {
  std::string why;
  auto network = test::PrivateBonjour::make(&why);
  if (!network) GTEST_SKIP() << why;
  // Replaces the scripted factory from SetUp, so that the probe browses over the private bus.
  CheckNetworkPolicy::shared().setBrowserFactory(nullptr);
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", network->desktop_bus());
  CheckNetworkPolicy::checkWithFirstRun(false);
  ASSERT_TRUE(probe_over());
  EXPECT_THAT(posts.names, ElementsAre(kNetworkPolicyOK));
  EXPECT_TRUE(has_line("[CheckNetworkPolicy] ready")) << testing::PrintToString(log.lines());
}

TEST(NeighbourAddress, IsTheNextAddressOnTheNetwork) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"10.0.0.7", "10.0.0.8"},           {"192.168.1.254", "192.168.1.253"}, {"192.168.1.255", "192.168.1.256"},
      {"10.1.1.1", "10.1.1.2"},           {"10.0.0.7x", "10.0.0.8"},          {"10.0.0.x", "10.0.0.1"},
      {"0.0.0.0", std::nullopt},          {"10.0.0.", std::nullopt},         {"7", "8"},
  };
  for (const auto& [own, neighbour] : cases) EXPECT_EQ(neighbourAddress(own), neighbour) << own;
}

// The main screen's alerts, over a shown window, with the URL opener recording.
class NetworkPolicyAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_animations_enabled(false);
    window->make_key_and_visible();
    // Read anew for each probe, so a test can change own_address halfway through.
    alerts->setAddressSource([this] { return own_address; });
    // Nothing goes out on the network: the request is noted and its completion kept, and the test
    // decides when and how each one is answered.
    alerts->setRequestSender([this](foundation::URLRequest request, foundation::URLCompletion completion) {
      requests.push_back(request);
      completions.push_back(std::move(completion));
    });
  }
  void TearDown() override {
    // Alerts left open are visible to the whole process and would be counted by the next test's
    // shown().
    for (const auto& alert : ui::AlertView::visible_alert_views()) alert->dismiss_with_clicked_button_index(0, false);
    ui::set_animations_enabled(true);
  }
  std::vector<ui::AlertViewPtr> shown(int tag) {
    std::vector<ui::AlertViewPtr> result;
    for (const auto& alert : ui::AlertView::visible_alert_views())
      if (alert->tag() == tag) result.push_back(alert);
    return result;
  }
  // Answers the newest request with an error and no response. A request must have been sent
  // before, since back() on an empty vector is undefined.
  void fail_last(const char* domain, long code) {
    completions.back()(nullptr, nullptr, foundation::Error::make(domain, code));
  }

  // The members are built in this order: the application takes the opener, so the opener comes
  // first.
  std::shared_ptr<ui::RecordingUrlOpener> opener = std::make_shared<ui::RecordingUrlOpener>();
  ui::Application application{opener};
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
  std::shared_ptr<NetworkPolicyAlerts> alerts = NetworkPolicyAlerts::make();
  std::string own_address = "192.168.1.20";
  std::vector<foundation::URLRequest> requests;
  std::vector<foundation::URLCompletion> completions;
};

// The desktop has no settings page for the permission: the alert says what refused the
// browse and what would allow it, and its button only closes it.
TEST_F(NetworkPolicyAlertsTest, ARefusalSaysWhatRefusedTheBrowseOnce) {
  foundation::NotificationCenter::default_center().post(kNetworkPolicyDenied);
  foundation::NotificationCenter::default_center().post(kNetworkPolicyDenied);
  auto alert = shown(NetworkPolicyAlerts::kNetworkPolicyDeniedAlertTag);
  ASSERT_EQ(alert.size(), 1u);
  EXPECT_EQ(alert[0]->title(), "Local network permission");
  EXPECT_EQ(alert[0]->message(),
            "Please grant permission to access your local network.\n\nAvahi, the service of this computer that finds "
            "devices on your local network, refused to search for Pavonar: the policy of the system bus (D-Bus) does "
            "not let you use it. An administrator can allow it in the policy for org.freedesktop.Avahi.\n\nThis "
            "permission is needed to discover and connect to your Roku on your local network (Wi-Fi).\n\nThank you!");
  EXPECT_EQ(alert[0]->number_of_buttons(), 1);
  // Tapping the button must also clear the showing flag, checked below. While that flag is set
  // further denials add no alert, as the second post above showed; once it is clear, the third
  // post brings up a new one.
  EXPECT_TRUE(alert[0]->tap_button_titled("OK"));
  EXPECT_THAT(opener->opened(), ::testing::IsEmpty());
  EXPECT_FALSE(alerts->isShowingNetworkPolicyDeniedPopup());

  foundation::NotificationCenter::default_center().post(kNetworkPolicyDenied);
  EXPECT_EQ(shown(NetworkPolicyAlerts::kNetworkPolicyDeniedAlertTag).size(), 1u);
}

TEST_F(NetworkPolicyAlertsTest, AGrantedPermissionSendsOneHeadToTheNeighbour) {
  foundation::NotificationCenter::default_center().post(kNetworkPolicyOK);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "http://192.168.1.21");
  EXPECT_EQ(requests[0].http_method, "HEAD");
  EXPECT_EQ(requests[0].timeout_interval, 1.0);
  EXPECT_TRUE(requests[0].headers.empty());

  own_address = "0.0.0.0";  // no address of our own: no probe
  alerts->networkPolicyOK();
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(NetworkPolicyAlertsTest, OnlyNoConnectionAtAllAsksForARestart) {
  struct Case {
    const char* what;
    const char* domain;
    long code;
  };
  // An alert needs both the URL error domain and the not-connected code. The last row has the
  // right code in another domain and must stay silent.
  const Case silent[] = {
      {"time-out", foundation::kURLErrorDomain, foundation::kURLErrorTimedOut},
      {"refused", foundation::kURLErrorDomain, foundation::kURLErrorCannotConnectToHost},
      {"the code of another domain", "NSPOSIXErrorDomain", foundation::kURLErrorNotConnectedToInternet},
  };
  for (const auto& c : silent) {
    alerts->networkPolicyOK();
    fail_last(c.domain, c.code);
  }
  alerts->networkPolicyOK();
  completions.back()(std::make_shared<foundation::HTTPURLResponse>(), nullptr, nullptr);  // any answer
  // The alert may come up a little after the completion has run, so looking at once could miss one
  // that is on its way.
  wait_until([] { return false; }, 100ms);
  EXPECT_THAT(shown(NetworkPolicyAlerts::kNetworkPolicyNotOkAlertTag), IsEmpty());

  alerts->networkPolicyOK();
  fail_last(foundation::kURLErrorDomain, foundation::kURLErrorNotConnectedToInternet);
  // A second failure straight after the first: the two together must lead to one alert only.
  alerts->networkPolicyOK();
  fail_last(foundation::kURLErrorDomain, foundation::kURLErrorNotConnectedToInternet);
  ASSERT_TRUE(wait_until([&] { return !shown(NetworkPolicyAlerts::kNetworkPolicyNotOkAlertTag).empty(); }));
  // The first alert is there; this leaves time for a second to show up before they are counted.
  wait_until([] { return false; }, 100ms);
  auto alert = shown(NetworkPolicyAlerts::kNetworkPolicyNotOkAlertTag);
  ASSERT_EQ(alert.size(), 1u);
  EXPECT_EQ(alert[0]->title(), "Network Error");
  EXPECT_EQ(alert[0]->message(),
            "An error occurred while connecting to your local network.\n\nPlease restart your computer\nand start "
            "Pavonar again.\n\nThank you!");
  EXPECT_TRUE(alert[0]->tap_button_titled("OK"));
  EXPECT_FALSE(alerts->isShowingNetworkPolicyNotOkPopup());
  EXPECT_THAT(opener->opened(), IsEmpty());
}

TEST_F(NetworkPolicyAlertsTest, ActivationProbesOnlyOnceTheIntroductionIsDoneAndGone) {
  std::shared_ptr<ScriptedBrowse> browse;
  CheckNetworkPolicy::shared().setBrowserFactory([&] { return browse = ScriptedBrowse::make(); });
  auto standard = foundation::UserDefaults::standard();
  struct Case {
    const char* what;
    const char* level;
    bool introDone;
    bool introOnScreen;
    bool probes;
  };
  // A probe needs all three: level 14 or above, the introduction done, and the introduction off
  // the screen. Each of the last three rows breaks one of them.
  const Case cases[] = {
      {"all set", "14", true, false, true},
      {"introduction on screen", "17", true, true, false},
      {"introduction not yet shown", "17", false, false, false},
      {"before level 14", "13", true, false, false},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so every row sets its own level and the old value returns in
    // between.
    test::ScopedEnv level("PAVONAR_PLATFORM_LEVEL", c.level);
    standard->set_bool(common::kShowIntroDone, c.introDone);
    alerts->checkNetworkPolicy(c.introOnScreen);
    EXPECT_EQ(CheckNetworkPolicy::shared().isChecking(), c.probes) << c.what;
    // Stopped at once, or the next row, which expects no probe, would find this one still running.
    if (CheckNetworkPolicy::shared().isChecking()) CheckNetworkPolicy::shared().stopCheck();
  }
  // The factory refers to this test's local `browse`, and this fixture's TearDown does not reset
  // it, so it has to go before the test returns.
  CheckNetworkPolicy::shared().setBrowserFactory(nullptr);
}

}  // namespace
}  // namespace pavonar::app

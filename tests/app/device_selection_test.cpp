// Choosing a device from the list: routing, refusals, switching the Roku on, the channel
// check, the installation dialogue with its countdown, and the hand-off, against roku-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>

#include "app/ok_countdown.h"
#include "app/picker_view.h"
#include "app/selection_alerts.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "discovery/connectable_device.h"
#include "platform/foundation/url_errors.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_panel.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/url_not_opened_alert.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"
#include "selection_test_support.h"
#include "support/scoped_env.h"
#include "../discovery/fake_service.h"

namespace pavonar::app {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using pavonar::test::wait_until;
using test::makeDevice;
using test::postSelection;

// Posts a chosen device to the main screen and then watches for one of two ends: an alert, or a
// device ID in the shared defaults, which counts as the hand-off. Refusal tests use devices
// without a Roku service; the channel tests start a simulator and read the lines it prints to
// learn which requests reached it. A selection runs asynchronously, so results are awaited before
// the details are compared. The request timeout is a setting shared between tests, so those that
// shorten it set it back. The countdown tests at the end need no device and call the ticks by
// hand.
std::shared_ptr<foundation::UserDefaults> shared() { return foundation::UserDefaults::suite(common::kSuiteName); }

class SelectionTest : public test::ScreenTest {
 protected:
  // Owned by the fixture. A second startSim in the same test replaces the process object, so lines
  // read afterwards come from the new simulator.
  std::unique_ptr<pavonar::test::RokuSimProcess> sim;
  discovery::ConnectableDevicePtr roku;

  // The device is made after the simulator, because its address is known only once that runs.
  // ASSERT_TRUE needs a void function and leaves this helper, not the test that called it.
  void startSim(std::vector<std::string> args, test::Names names = {"Living Room", "Roku Ultra", "4800X"}) {
    sim = services::test::start_sim(std::move(args));
    ASSERT_TRUE(sim);
    roku = makeDevice(sim->address(), names);
  }
  // True as soon as a string is stored under the key, whatever it holds. A test that writes the
  // key itself has to compare the value instead, as the table of failing Rokus does.
  bool handedOff() { return shared()->string_for_key(common::kDeviceID).has_value(); }
};

// Devices without a Roku service: which alert ends the selection, and that nothing reaches
// the network before it.
TEST_F(SelectionTest, RefusalRulesAndDevicesWithoutServices) {
  struct Case {
    test::Names names;
    const char* title;
  };
  // Names are given as friendly name, model name, model number. Case does not matter: "NOW TV" and
  // "now tv" are both refused. Some words count inside a longer name, as in "Telstra TV 2" or "My
  // TELSTRA box". Sky is narrower: the model "SKY" is refused, but the model "Sky Q" and the
  // friendly name "Sky" pass the rules and end in the launch alert, which is also where a device
  // without names ends.
  const Case cases[] = {
      {{"Box", "NOW TV", "4631"}, selection_alerts::kDeviceNotSupported},
      {{"Box", "now tv", std::nullopt}, selection_alerts::kDeviceNotSupported},
      {{"Bedroom Now TV Smart Stick", "Roku", "1"}, selection_alerts::kDeviceNotSupported},
      {{"Box", "TVolution", "1"}, selection_alerts::kDeviceNotSupported},
      {{"Box", "Telstra TV 2", "1"}, selection_alerts::kDeviceNotSupported},
      {{"My TELSTRA box", "Roku", "1"}, selection_alerts::kDeviceNotSupported},
      {{"Box", "SKY", "1"}, selection_alerts::kDeviceNotSupported},
      {{"Sky Ticket Stick", "Roku", "1"}, selection_alerts::kDeviceNotSupported},
      {{"Box", "Sky Q", "1"}, selection_alerts::kLaunchFailed},
      {{"Sky", "Roku Express", "3900X"}, selection_alerts::kLaunchFailed},
      {{std::nullopt, std::nullopt, std::nullopt}, selection_alerts::kLaunchFailed},
  };
  for (const auto& c : cases) {
    // The last row has no names at all, so the trace needs a placeholder for the missing
    // optionals.
    SCOPED_TRACE(c.names.modelName.value_or("-") + " / " + c.names.friendlyName.value_or("-"));
    postSelection(makeDevice("192.0.2.1", c.names, false));
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->action_titles(), std::vector<std::string>{"OK"});
    // Each alert is answered before the next device is posted; otherwise the next round's wait
    // could meet this one again.
    tap(alert, "OK");
  }
  // One check after the loop covers all rows, since a hand-off in any of them would have left the
  // key behind.
  EXPECT_FALSE(handedOff());
}

TEST_F(SelectionTest, AlertTextsCarryTheModel) {
  postSelection(makeDevice("192.0.2.1", {"Box", "NOW TV", "NOW TV"}, false));
  auto alert = waitForAlert(selection_alerts::kDeviceNotSupported);
  ASSERT_TRUE(alert);
  // Here a number equal to the name is shown twice.
  EXPECT_THAT(alert->message(), HasSubstr("Your device model is:\nNOW TV NOW TV\n\n"));
  EXPECT_THAT(alert->message(), HasSubstr("Roku Stick or Roku TV on https://"));
  tap(alert, "OK");

  postSelection(makeDevice("192.0.2.1", {"Box", "Roku 3", std::nullopt}, false));
  alert = waitForAlert(selection_alerts::kLaunchFailed);
  ASSERT_TRUE(alert);
  // Compared whole, so the trailing space counts: name and number are joined by a space, and it
  // stays when the number is missing.
  EXPECT_EQ(alert->message(),
            "If the problem persists, please contact our support team and send us your Roku device model, which "
            "is:\n\nRoku 3 ");
}

// A DIAL device goes to the sibling apps even when its names match a refusal rule.
TEST_F(SelectionTest, DialDevicesAreRoutedToTheSiblingApps) {
  auto dial = makeDevice("192.0.2.9", {"NOW TV", "NOW TV", "1"}, false);
  dial->addService(discovery::test::FakeService::make("DIAL"));
  postSelection(dial);
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Wrong App");
  EXPECT_FALSE(handedOff());
}

TEST_F(SelectionTest, InstalledChannelIsHandedOffAfterPowerOn) {
  startSim({"--installed", "518207"});
  postSelection(roku);
  // The wait spans power-on, channel check and storing the result, hence the long limit. The lines
  // below are looked up with no waiting time: they must already have been printed when the
  // hand-off is seen.
  ASSERT_TRUE(wait_until([&] { return handedOff(); }, 20s));
  EXPECT_TRUE(sim->wait_for_line("^keypress PowerOn$", 0ms));
  EXPECT_EQ(shared()->string_for_key(common::kDeviceID), sim->address());
  EXPECT_EQ(shared()->string_for_key(common::kFriendlyName), "Living Room");
  // Model name and number are stored as one string, "Roku Ultra" and "4800X" joined by a space.
  EXPECT_EQ(shared()->string_for_key(common::kModelName), "Roku Ultra 4800X");
  EXPECT_FALSE(shared()->bool_for_key(common::kManualConnected));
  // A hand-off leaves no alert on the screen, and the main screen now shows the picker with the
  // device's name.
  EXPECT_EQ(controller->presented_view_controller(), nullptr);
  auto picker = std::dynamic_pointer_cast<PickerView>(controller->currentView());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->friendlyNameLabel->text(), "Living Room");
}

// The whole installation: store page, "Add channel", the code with the countdown, "OK",
// Home, and the selection again, which now finds the channel.
TEST_F(SelectionTest, MissingChannelIsInstalledWithThePersonsHelp) {
  // The countdown takes 20 ticks to reach an enabled button, so at 20 ms each it lasts about 400
  // ms. The variable has to be set before the second alert starts its countdown.
  pavonar::test::ScopedEnv tick("PAVONAR_COUNTDOWN_TICK_MS", "20");
  startSim({"--installed", "", "--install-on-select"});
  postSelection(roku);

  auto first = waitForAlert(selection_alerts::kAddChannel);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message(), selection_alerts::addChannelFirstMessage());
  EXPECT_EQ(first->action_titles(), (std::vector<std::string>{"Cancel", "Add channel"}));
  // With no waiting time, these two lines prove the order: the Roku was switched on and the
  // channel's page launched before the person was asked anything.
  EXPECT_TRUE(sim->wait_for_line("^keypress PowerOn$", 0ms));
  EXPECT_TRUE(sim->wait_for_line("^launch 11 .*518207", 0ms));
  tap(first, "Add channel");

  // Both alerts carry the same title, so this wait finds the second one only because the first was
  // tapped away. The message is what tells them apart.
  auto second = waitForAlert(selection_alerts::kAddChannel);
  ASSERT_TRUE(second);
  EXPECT_THAT(second->message(), HasSubstr("Then please select 'OK'.\n\nIf you have set a Personal"));
  // This lookup may wait, unlike those with 0ms, since the installation can finish after the alert
  // has appeared.
  EXPECT_TRUE(sim->wait_for_line("^installed 518207$"));
  auto ok = second->actions().at(0);
  EXPECT_EQ(ok->style(), ui::AlertActionStyle::cancel);
  // These checks hold only while the countdown is running. A disabled action refuses the tap and
  // reports false, so the person cannot go on before the number has run out.
  EXPECT_FALSE(ok->is_enabled());
  EXPECT_FALSE(second->tap(ok));
  ASSERT_TRUE(wait_until([&] { return ok->is_enabled(); }));
  EXPECT_EQ(ok->title(), "OK");
  EXPECT_FALSE(handedOff());

  tap(second, "OK");
  ASSERT_TRUE(wait_until([&] { return handedOff(); }, 20s));
  // Home was pressed between the tap on "OK" and the hand-off, so its line is already there.
  EXPECT_TRUE(sim->wait_for_line("^keypress Home$", 0ms));
  EXPECT_TRUE(sim->wait_for_line("^keypress PowerOn$", 0ms));
}

TEST_F(SelectionTest, CancelEndsTheSelection) {
  startSim({"--installed", "", "--install-on-select"});
  postSelection(roku);
  auto first = waitForAlert(selection_alerts::kAddChannel);
  ASSERT_TRUE(first);
  tap(first, "Cancel");
  // Proves that nothing follows, so the wait is expected to run out and a passing test spends the
  // full 300 ms here. The simulator would install on a Select key, which is why its absence is
  // checked next.
  EXPECT_FALSE(wait_until([&] { return controller->presented_view_controller() != nullptr; }, 300ms));
  EXPECT_FALSE(sim->wait_for_line("^keypress Select$", 0ms));
  EXPECT_FALSE(handedOff());
}

// Rokus that refuse, answer late or limit their network access end in the install alert;
// one that only refuses keys still gets its channel checked. The developer switch picks
// the channel "dev".
TEST_F(SelectionTest, FailingRokusEndInTheirAlert) {
  // Shorter than the 2000 ms delay in the table, so that row runs into the timeout instead of
  // getting a late answer. The setting outlives the fixture's members and is put back after the
  // loop.
  services::RokuService::setRequestTimeoutForTesting(400ms);
  struct Case {
    std::vector<std::string> args;
    bool dev;
    const char* message;  // nullptr: handed off
  };
  // The two limited store answers differ: "limited-401" leads to the network access text,
  // "limited-403" to the general one. The row with "--limited" has a null message because refused
  // keys alone do not stop a hand-off.
  const Case cases[] = {
      {{"--refuse"}, false, "general"},
      {{"--delay-ms", "2000", "--installed", ""}, false, "general"},
      {{"--installed", "", "--store", "limited-403"}, false, "general"},
      {{"--installed", "", "--store", "limited-401"}, false, "network"},
      {{"--limited", "--installed", "518207"}, false, nullptr},
      {{"--installed", "dev"}, true, nullptr},
      {{"--installed", "dev", "--store", "limited-403"}, false, "general"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Written in each round, so the developer switch set by one row does not carry over to the
    // next.
    shared()->set_bool(common::kDev, c.dev);
    // Clears the address left by an earlier row. Since the key then still holds a string, success
    // is recognised below by comparing it with this simulator's address.
    shared()->set_string(common::kDeviceID, "");
    startSim(c.args);
    postSelection(roku);
    if (!c.message) {
      EXPECT_TRUE(wait_until([&] { return shared()->string_for_key(common::kDeviceID) == sim->address(); }, 20s));
      continue;
    }
    auto alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), selection_alerts::kInstallFailed);
    // The table holds a keyword, not the text: both messages are built from the device, which
    // exists only after this row's startSim.
    EXPECT_EQ(alert->message(), std::string(c.message) == "network" ? selection_alerts::networkAccessMessage(*roku)
                                                                   : selection_alerts::contactSupportMessage(*roku));
    tap(alert, "OK");
  }
  services::RokuService::setRequestTimeoutForTesting(6s);
}

// A Roku that goes away while the person reads the first alert.
TEST_F(SelectionTest, RokuThatVanishesEndsInTheInstallAlert) {
  services::RokuService::setRequestTimeoutForTesting(400ms);
  startSim({"--installed", ""});
  postSelection(roku);
  auto first = waitForAlert(selection_alerts::kAddChannel);
  ASSERT_TRUE(first);
  // Stopped between the alert and the tap, so the requests that "Add channel" sets off find nobody
  // at the address.
  ASSERT_EQ(sim->stop(), 0);
  tap(first, "Add channel");
  auto alert = waitForAlert(selection_alerts::kInstallFailed);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), selection_alerts::contactSupportMessage(*roku));
  services::RokuService::setRequestTimeoutForTesting(6s);
}

// The Install Receiver Channel dialog's store page: once it has opened the Connect dialog comes
// back; when nothing took its address the person is told so, and the same dialog comes back.
TEST_F(SelectionTest, AStorePageThatNothingTakesIsReportedAndBringsTheDialogBack) {
  auto opener = std::make_shared<ui::RecordingUrlOpener>();
  ui::Application application(opener);
  const std::string page = web_addresses().receiver_channel_store_page;

  // Set before the tap, so that the first attempt to open the page fails.
  opener->refuse_opens(true);
  controller->installReceiver(nullptr);
  auto dialog = waitForAlert(selection_alerts::kInstallReceiver);
  ASSERT_TRUE(dialog);
  tap(dialog, "Roku Channel Store");
  // The notice is an alert view with its own list of visible ones, not a presented controller, so
  // waitForAlert is not used for it. While it is up, the dialog itself must be gone.
  ASSERT_TRUE(wait_until([] { return !ui::AlertView::visible_alert_views().empty(); }));
  auto notice = ui::AlertView::visible_alert_views().back();
  EXPECT_EQ(notice->message(), ui::url_not_opened_message(page));
  EXPECT_EQ(controller->presented_view_controller(), nullptr);
  ASSERT_TRUE(notice->tap_button_titled("OK"));
  auto again = waitForAlert(selection_alerts::kInstallReceiver);
  ASSERT_TRUE(again);

  opener->refuse_opens(false);
  tap(again, "Roku Channel Store");
  auto next = waitForAlert();
  ASSERT_TRUE(next);
  EXPECT_NE(next->title(), selection_alerts::kInstallReceiver);
  // The refused attempt is recorded as well as the successful one, so the same address appears
  // twice.
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{page, page}));
  EXPECT_TRUE(ui::AlertView::visible_alert_views().empty());
}

TEST(OkCountdown, CountsDownToAnEnabledOk) {
  auto button = ui::AlertAction::make(OkCountdown::initialTitle(), ui::AlertActionStyle::cancel);
  // The caller makes the button disabled and with the starting title; the countdown then changes
  // the title and enables it at the end.
  button->set_enabled(false);
  OkCountdown countdown(button);
  EXPECT_EQ(button->title(), "OK (20)");
  // Runs 19 ticks, from "OK (19)" to "OK (1)". The 20th, after the loop, drops the number and
  // enables the button, and a further one changes nothing.
  for (unsigned left = 19; left >= 1; --left) {
    countdown.tick();
    EXPECT_EQ(button->title(), "OK (" + std::to_string(left) + ")");
    EXPECT_FALSE(button->is_enabled());
  }
  countdown.tick();
  EXPECT_EQ(button->title(), "OK");
  EXPECT_TRUE(button->is_enabled());
  countdown.tick();
  EXPECT_EQ(button->title(), "OK");
}

// Each tick changes the drawn button itself: the same widget and the same object for
// assistive technology all the way, so a screen reader (and the keyboard focus) stays on it.
TEST(OkCountdown, TicksUpdateTheDrawnButtonInPlace) {
  // Applies to the whole process, so it is switched on again at the end of the test.
  ui::set_animations_enabled(false);
  auto root = std::make_shared<ui::ViewController>();
  auto window = std::make_shared<ui::Window>();
  window->set_root_view_controller(root);
  window->make_key_and_visible();
  auto alert = ui::AlertController::make("", "Please enter the displayed Code.");
  auto button = ui::AlertAction::make(OkCountdown::initialTitle(), ui::AlertActionStyle::cancel);
  button->set_enabled(false);
  alert->add_action(button);
  root->present_view_controller(alert, false);
  ASSERT_TRUE(wait_until([&] { return !alert->is_being_presented(); }));
  // The cast is unchecked and relies on the alert's view being drawn by an AlertPanel.
  auto* panel = static_cast<ui::AlertPanel*>(alert->view()->widget());
  QPushButton* drawn = panel->button_for(0);
  ASSERT_TRUE(drawn);
  // Qt gives an accessible object one ID for its lifetime, so an equal ID after the last tick
  // shows that the object was not replaced.
  const QAccessible::Id accessible = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(drawn));

  OkCountdown countdown(button);
  for (unsigned left = 19; left >= 1; --left) {
    countdown.tick();
    // Asserted, not merely expected: had the panel built a new button, the old pointer could
    // dangle, and the lines below use it.
    ASSERT_EQ(panel->button_for(0), drawn);
    EXPECT_EQ(drawn->accessibleName().toStdString(), "OK (" + std::to_string(left) + ")");
    EXPECT_FALSE(drawn->isEnabled());
  }
  countdown.tick();
  ASSERT_EQ(panel->button_for(0), drawn);
  EXPECT_EQ(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(drawn)), accessible);
  EXPECT_EQ(drawn->text(), "OK");
  EXPECT_TRUE(drawn->isEnabled());
  window->set_root_view_controller(nullptr);
  ui::set_animations_enabled(true);
}

}  // namespace
}  // namespace pavonar::app

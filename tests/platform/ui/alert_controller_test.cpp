/*
 * Presents alerts on the fixture's root controller and checks what is shown and what a tap sets
 * off. A tap, made through tap_action or on the drawn button, only starts the dismissal; the
 * action's handler runs later on the main queue, once the root has no presented controller. The
 * tests therefore run the loop with wait_until before they look at results, and run it a little
 * longer where nothing more should happen. Changes to an action's title or enabled state reach the
 * drawn button at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <stdexcept>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_panel.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using ::testing::ElementsAre;
using test::wait_until;
using testing::WindowTest;

// The handlers write into these members, so a test can check after the fact which action ran, on
// which queue, and whether the alert had already gone. The flags hold the state at the latest
// handler call.
class AlertControllerTest : public WindowTest {
 protected:
  // "Connect" with Cancel, Install, Scan; each handler notes its action's title.
  AlertControllerPtr connect_alert() {
    auto alert = AlertController::make("Connect", "Please install and open the Receiver Channel.");
    for (auto [title, style] : {std::pair{"Cancel", AlertActionStyle::cancel},
                                std::pair{"Install Receiver Channel", AlertActionStyle::default_style},
                                std::pair{"Scan QR Code", AlertActionStyle::default_style}}) {
      alert->add_action(AlertAction::make(title, style, [this](const AlertActionPtr& action) {
        handled.push_back(action->title());
        handler_on_main_queue = dispatch::is_main_thread() && dispatch::main_queue()->is_current();
        // Read inside the handler, because a check after the wait couldn't tell whether the alert
        // went before or after the handler ran.
        alert_gone_when_handled = root->presented_view_controller() == nullptr;
      }));
    }
    return alert;
  }

  std::vector<std::string> handled;
  bool handler_on_main_queue = false;
  bool alert_gone_when_handled = false;
};

TEST_F(AlertControllerTest, PresentedAlertShowsItsTextsAndATappedActionRunsItsHandlerAfterTheAlertHasGone) {
  auto alert = connect_alert();
  bool presented = false;
  root->present_view_controller(alert, true, [&] { presented = true; });
  ASSERT_TRUE(wait_until([&] { return presented; }));

  auto shown = std::dynamic_pointer_cast<AlertController>(root->presented_view_controller());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title(), "Connect");
  EXPECT_EQ(shown->message(), "Please install and open the Receiver Channel.");
  EXPECT_EQ(shown->preferred_style(), AlertControllerStyle::alert);
  EXPECT_THAT(shown->action_titles(), ElementsAre("Cancel", "Install Receiver Channel", "Scan QR Code"));
  // An alert covers the window without making its presenter disappear.
  EXPECT_FALSE(seen("root:viewWillDisappear"));

  // The first tap is accepted and starts the dismissal, so the second is refused. Nothing has been
  // handled yet at this point: the handler doesn't run inside tap_action.
  EXPECT_TRUE(shown->tap_action("Scan QR Code"));
  EXPECT_FALSE(shown->tap_action("Scan QR Code"));  // already going away
  EXPECT_TRUE(handled.empty());
  ASSERT_TRUE(wait_until([&] { return !handled.empty(); }));
  EXPECT_THAT(handled, ElementsAre("Scan QR Code"));
  EXPECT_TRUE(handler_on_main_queue);
  EXPECT_TRUE(alert_gone_when_handled);
  // Gives a wrongly queued second handler the time to run before the list is checked again.
  testing::run_loop_for(std::chrono::milliseconds(20));
  EXPECT_THAT(handled, ElementsAre("Scan QR Code"));
}

TEST_F(AlertControllerTest, NetworkTextsShowAsTheyAreNeverAsMarkup) {
  auto alert = AlertController::make("<b>Living Room</b>", "Your device model is:\n<i>Roku</i> 3930 & co");
  alert->add_action(AlertAction::make("R&D", AlertActionStyle::cancel));
  root->present_view_controller(alert, false);
  ASSERT_TRUE(wait_until([&] { return !alert->is_being_presented(); }));
  for (const char* name : {"alertTitle", "alertMessage"}) {
    auto* label = window->widget()->findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    // A QLabel left at its default format guesses whether its text is rich text and would draw
    // "<b>" as bold. Plain text has to be set explicitly.
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
  }
  auto* button = window->widget()->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  // Qt takes a single & in a button's text as the mark of a shortcut key, so it is doubled for
  // drawing. The accessible name has no such rule and keeps the title as given.
  EXPECT_EQ(button->text(), "R&&D");  // shown as R&D, no shortcut
  EXPECT_EQ(button->accessibleName(), "R&D");
}

TEST_F(AlertControllerTest, TapsThatCannotHappenDoNothing) {
  auto alert = connect_alert();
  EXPECT_FALSE(alert->tap_action("Cancel"));  // not on screen
  root->present_view_controller(alert, false);
  EXPECT_FALSE(alert->tap_action("No such action"));
  // The alert is on screen and the title exists, so only the disabled state can be the reason for
  // the refusal below.
  alert->action_titled("Scan QR Code")->set_enabled(false);
  EXPECT_FALSE(alert->tap_action("Scan QR Code"));
  // Lets any dismissal or handler that was queued by mistake take effect before the checks that
  // the alert is still up.
  testing::run_loop_for(std::chrono::milliseconds(20));
  EXPECT_EQ(root->presented_view_controller(), alert);
  EXPECT_TRUE(handled.empty());
}

TEST_F(AlertControllerTest, ActionTitleAndEnabledStateChangeOnScreen) {
  auto alert = AlertController::make("", "Please enter the displayed Code.");
  bool ok_tapped = false;
  auto ok = AlertAction::make("OK (20)", AlertActionStyle::cancel, [&](const AlertActionPtr&) { ok_tapped = true; });
  ok->set_enabled(false);
  alert->add_action(ok);
  root->present_view_controller(alert, false);
  ASSERT_TRUE(wait_until([&] { return !alert->is_being_presented(); }));

  // The panel is reached directly to check the drawn buttons and not just the actions. The button
  // index follows the order of adding, so the only action is at 0.
  auto* panel = static_cast<AlertPanel*>(alert->view()->widget());
  ASSERT_TRUE(panel->button_for(0));
  EXPECT_EQ(panel->button_for(0)->text(), "OK (20)");
  EXPECT_FALSE(panel->button_for(0)->isEnabled());

  // No loop runs between the change and the checks, so the button has to be updated within
  // set_title itself.
  ok->set_title("OK (19)");
  EXPECT_THAT(alert->action_titles(), ElementsAre("OK (19)"));
  EXPECT_EQ(panel->button_for(0)->text(), "OK (19)");

  ok->set_title("OK");
  ok->set_enabled(true);
  EXPECT_TRUE(panel->button_for(0)->isEnabled());
  // click() does nothing on a disabled Qt button, so the action must be enabled first.
  panel->button_for(0)->click();  // the drawn button leads to the same tap
  ASSERT_TRUE(wait_until([&] { return ok_tapped; }));
  EXPECT_EQ(root->presented_view_controller(), nullptr);
}

TEST_F(AlertControllerTest, AnAlertTakesOneCancelAction) {
  auto alert = AlertController::make("Wrong App", "");
  alert->add_action(AlertAction::make("Switch App", AlertActionStyle::cancel));
  // The second cancel action is refused before it is added, as the unchanged title list below
  // shows.
  EXPECT_THROW(alert->add_action(AlertAction::make("OK", AlertActionStyle::cancel)), std::logic_error);
  EXPECT_THAT(alert->action_titles(), ElementsAre("Switch App"));
}

}  // namespace
}  // namespace pavonar::ui

/*
 * Drives the settings and about screens as a user would, by pressing elements found in the
 * accessibility tree, and checks what ends up in the stored defaults, in the analytics client and
 * on the controls. The base fixture builds the main storyboard, opens the settings screen through
 * its segue and keeps the controllers it finds on the way; the derived one goes on to the about
 * screen. Tests share state with the screens through one named defaults suite. A value stored
 * before the screen opens is picked up as it opens, and later ones need another viewWillAppear
 * call.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <optional>
#include <string>

#include "app/about_view_controller.h"
#include "app/main_storyboard.h"
#include "app/settings_scenes.h"
#include "app/settings_table_view_controller.h"
#include "common/shared_settings.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/toast.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"
#include "support/accessibility_qt.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

using test::wait_until;

std::shared_ptr<foundation::UserDefaults> suite() { return foundation::UserDefaults::suite(common::kSuiteName); }

// The main storyboard's root in a window, with the settings screen opened through its segue.
class SettingsScreen : public ::testing::Test {
 protected:
  // The switch belongs to the whole process, not to this fixture, which is why TearDown turns it
  // back on for the tests that follow.
  void SetUp() override { ui::set_animations_enabled(false); }
  void TearDown() override { ui::set_animations_enabled(true); }

  // Called by the tests rather than by SetUp, so that a test can store defaults first or choose
  // the window's size. A second call replaces all the members with a new set.
  void open(ui::Size window_size = {375, 667}) {
    storyboard = make_main_storyboard();
    root = storyboard->instantiate_initial_view_controller();
    window = std::make_shared<ui::Window>();
    window->resize(window_size);
    window->set_root_view_controller(root);
    window->make_key_and_visible();
    root->perform_segue(kSettingsSegueIdentifier, root);
    // The predicate may run before anything is presented, so the null check has to come first.
    // Waiting for the presentation to end keeps presses from arriving halfway through it.
    ASSERT_TRUE(wait_until([&] { return root->presented_view_controller() && !root->presented_view_controller()->is_being_presented(); }));
    navigation = std::dynamic_pointer_cast<ui::NavigationController>(root->presented_view_controller());
    ASSERT_NE(navigation, nullptr);
    settings = std::dynamic_pointer_cast<SettingsTableViewController>(navigation->view_controllers().front());
    ASSERT_NE(settings, nullptr);
    settings->viewController = root;
  }
  // Searches the whole window by accessible name, so screens presented over the root are covered
  // as well. A changed name or role makes the tests fail just as it would change what a screen
  // reader finds.
  bool press(const std::string& name, std::optional<QAccessible::Role> role = std::nullopt) {
    return test::press_accessible(test::find_accessible(window->widget(), name, role));
  }

  ui::StoryboardPtr storyboard;
  ui::ViewControllerPtr root;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> navigation;
  std::shared_ptr<SettingsTableViewController> settings;
};

// One row for one selector: what the defaults hold, and the segment expected once the screen has
// read them.
struct StoredSelection {
  std::optional<long long> stored;  // none: the key is absent
  int index;                        // the selection shown
};

// Exact matches choose a segment: a delay of 1250 selects 3, a quality of 25 selects 0. The values
// 800 and 60 belong to no segment and the last row has no value at all, so these must leave the
// selection at 1.
TEST_F(SettingsScreen, SelectorsShowTheStoredValuesAndKeepTheirSelectionForOthers) {
  open();
  const StoredSelection delays[] = {{500, 0}, {750, 1}, {1000, 2}, {1250, 3}, {800, 1}, {std::nullopt, 1}};
  const StoredSelection qualities[] = {{25, 0}, {50, 1}, {75, 2}, {100, 3}, {60, 1}, {std::nullopt, 1}};
  for (size_t i = 0; i < std::size(delays); ++i) {
    SCOPED_TRACE(i);
    // Each row starts from the screen's own selection (1).
    settings->audioDelaySegmentedControl->set_selected_segment_index(1);
    settings->qualitySegmentedControl->set_selected_segment_index(1);
    // Disabled here so that the last check of the row shows viewWillAppear enabling the control
    // again.
    settings->audioDelaySegmentedControl->set_enabled(false);
    if (delays[i].stored) suite()->set_integer(common::kAudioDelay, *delays[i].stored);
    else suite()->set_object(common::kAudioDelay, nullptr);
    if (qualities[i].stored) suite()->set_integer(common::kQuality, *qualities[i].stored);
    else suite()->set_object(common::kQuality, nullptr);
    // Called directly to make the screen read the defaults again without being reopened for each
    // row.
    settings->viewWillAppear(false);
    EXPECT_EQ(settings->audioDelaySegmentedControl->selected_segment_index(), delays[i].index);
    EXPECT_EQ(settings->qualitySegmentedControl->selected_segment_index(), qualities[i].index);
    EXPECT_TRUE(settings->audioDelaySegmentedControl->is_enabled());
  }
}

TEST_F(SettingsScreen, EachChangeIsStoredAtOnceAndAnalyticsFollowsItsSwitch) {
  analytics::Client& client = analytics::Client::shared();
  open();
  // Analytics has to start switched on, in the store and on the switch, for the press below to
  // turn it off.
  suite()->set_bool(common::kGai, true);
  settings->viewWillAppear(false);

  struct Step {
    const char* element;
    QAccessible::Role role;
  };
  // Usage analytics comes last because the wait below watches its key; the other three keys are
  // then read without waits of their own.
  for (Step step : {Step{"Send sound", QAccessible::CheckBox}, Step{"1.25 s", QAccessible::RadioButton},
                    Step{"Best", QAccessible::RadioButton}, Step{"Usage analytics", QAccessible::CheckBox}}) {
    SCOPED_TRACE(step.element);
    ASSERT_TRUE(press(step.element, step.role));
  }
  ASSERT_TRUE(wait_until([&] { return !suite()->bool_for_key(common::kGai); }));
  EXPECT_TRUE(suite()->bool_for_key(common::kAudio));
  // The segments' labels are not what is stored: "1.25 s" becomes 1250 and "Best" becomes 100.
  EXPECT_EQ(suite()->integer_for_key(common::kAudioDelay), 1250);
  EXPECT_EQ(suite()->integer_for_key(common::kQuality), 100);
  EXPECT_FALSE(client.collection_enabled());

  // Nothing selected when a save runs: the defaults of the table.
  settings->audioDelaySegmentedControl->set_selected_segment_index(ui::SegmentedControl::kNoSegment);
  settings->qualitySegmentedControl->set_selected_segment_index(ui::SegmentedControl::kNoSegment);
  // The store still holds 1250 and 100 from the presses, so the saves have to overwrite them with
  // the fallback constants rather than skip writing. Calling the methods directly reaches that
  // case without a press, which would select a segment.
  settings->saveAudioDelaySegmentedControl();
  settings->saveQualitySegmentedControl();
  EXPECT_EQ(suite()->integer_for_key(common::kAudioDelay), kAudioDelayWhenUnselected);
  EXPECT_EQ(suite()->integer_for_key(common::kQuality), kQualityWhenUnselected);
}

// Each setting starts away from its default (800 against 750, 100 against 50, sound on, analytics
// off), so a value that Reset left alone would show up.
TEST_F(SettingsScreen, ResetRestoresTheDefaultsAndSwitchesAnalyticsOn) {
  open();
  suite()->set_integer(common::kAudioDelay, 800);
  suite()->set_integer(common::kQuality, 100);
  suite()->set_bool(common::kAudio, true);
  suite()->set_bool(common::kGai, false);
  // Set apart from the stored key, so the later check proves that Reset switches the client itself
  // on and does not merely store the choice.
  analytics::Client::shared().set_collection_enabled(false);
  settings->viewWillAppear(false);

  ASSERT_TRUE(press("Reset", QAccessible::Button));
  ASSERT_TRUE(wait_until([&] { return suite()->bool_for_key(common::kGai); }));
  EXPECT_EQ(suite()->integer_for_key(common::kAudioDelay), 750);
  EXPECT_EQ(suite()->integer_for_key(common::kQuality), 50);
  EXPECT_FALSE(suite()->bool_for_key(common::kAudio));
  EXPECT_TRUE(analytics::Client::shared().collection_enabled());
  // The open screen must follow the reset too: quality was loaded as 100, segment 3, and has to
  // move to segment 1 without another viewWillAppear.
  EXPECT_FALSE(settings->audioSwitch->is_on());
  EXPECT_TRUE(settings->gaiSwitch->is_on());
  EXPECT_EQ(settings->qualitySegmentedControl->selected_segment_index(), 1);

  // "Done" closes the screen; nothing more is written on the way out.
  suite()->set_integer(common::kQuality, 75);
  // The control still shows segment 1, so a save made while closing would put 50 over the 75 just
  // stored and fail the final check.
  ASSERT_TRUE(press("Done", QAccessible::Button));
  ASSERT_TRUE(wait_until([&] { return root->presented_view_controller() == nullptr; }));
  EXPECT_EQ(suite()->integer_for_key(common::kQuality), 75);
}

TEST_F(SettingsScreen, TheAnalyticsTextIsSmallerOnlyOnANarrowBar) {
  for (double width : {320.0, 375.0}) {
    SCOPED_TRACE(width);
    open({width, 600});
    // The label's font depends on the bar's width, so the bar must have reached its final width
    // before viewWillAppear runs again. Both widths are whole numbers that a double holds exactly,
    // which makes the equality test dependable.
    ASSERT_TRUE(wait_until([&] { return navigation->navigation_bar()->frame().width == width; }));
    settings->viewWillAppear(false);
    EXPECT_EQ(settings->gaiLabel->font().point_size, width == 320 ? 14 : 0);
    // Lets go of this window before the next round opens one of another width.
    window.reset();
  }
}

// "Settings and Support": the screen's "Contact Support" row opens the main screen's support
// menu over it, with every way of getting help.
TEST_F(SettingsScreen, ContactSupportOpensTheSupportMenuOverTheScreen) {
  open();
  ASSERT_TRUE(press("Contact Support", QAccessible::ListItem));
  std::shared_ptr<ui::AlertController> menu;
  ASSERT_TRUE(wait_until([&] {
    // The root is already presenting the navigation controller, so the menu is looked for one
    // level up, on the navigation controller. The assignment inside the predicate keeps the menu
    // for the checks that follow.
    return (menu = std::dynamic_pointer_cast<ui::AlertController>(navigation->presented_view_controller())) != nullptr;
  }));
  EXPECT_EQ(menu->title(), "Before Contacting Support");
  std::vector<std::string> titles;
  for (const auto& action : menu->actions()) titles.push_back(action->title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Video Tutorial", "F.A.Q.", "Chat via Facebook Messenger",
                                              "Send an email", "Cancel"}));
  EXPECT_TRUE(test::find_accessible(window->widget(), "Rate Pavonar+", QAccessible::ListItem));
}

// Goes one step beyond the settings screen: the about screen is pushed on the same navigation
// stack, not presented, so its arrival shows as a second controller there.
class AboutScreen : public SettingsScreen {
 protected:
  void open_about() {
    open();
    ASSERT_TRUE(press("About", QAccessible::ListItem));
    ASSERT_TRUE(wait_until([&] { return navigation->view_controllers().size() == 2; }));
    about = std::dynamic_pointer_cast<AboutViewController>(navigation->top_view_controller());
    ASSERT_NE(about, nullptr);
  }
  // Clicks the label's widget directly instead of going through press(), since the taps themselves
  // are what is counted.
  void tap_version(int times) {
    for (int i = 0; i < times; ++i) test::click(about->versionLabel->widget());
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> messages;
    for (auto& toast : ui::ToastView::shown_over(*about->view())) messages.push_back(toast->message());
    return messages;
  }
  std::shared_ptr<AboutViewController> about;
};

TEST_F(AboutScreen, ShowsTheVersionAndThreeTapsSwitchTheChannelBackAndForth) {
  open_about();
  EXPECT_EQ(about->versionLabel->text(), "v" + foundation::Bundle::short_version() + " Pro");
  EXPECT_EQ(about->versionLabel->text_color(), ui::Color::white());
  // What the colour says, screen readers read in the version's description.
  auto description = [&] { return about->versionLabel->widget()->accessibleDescription().toStdString(); };
  EXPECT_EQ(description(), "");

  // Two taps must change nothing and the third switches. The count then starts again: the next
  // switch takes three more taps, not one.
  tap_version(2);
  EXPECT_FALSE(suite()->bool_for_key(common::kDev));
  tap_version(1);
  EXPECT_TRUE(suite()->bool_for_key(common::kDev));
  EXPECT_EQ(about->versionLabel->text_color(), ui::Color::yellow());
  EXPECT_EQ(description(), "Roku developer channel enabled");
  // Comparing the whole list also shows that the first two taps left no message of their own.
  EXPECT_EQ(toasts(), std::vector<std::string>{"Roku developer channel enabled"});
  EXPECT_EQ(ui::ToastView::shown_over(*about->view()).front()->duration(), 5);

  tap_version(3);
  EXPECT_FALSE(suite()->bool_for_key(common::kDev));
  EXPECT_EQ(about->versionLabel->text_color(), ui::Color::white());
  EXPECT_EQ(description(), "");
  // The earlier toast may still be showing, so only the newest message, the last in the list, is
  // compared.
  EXPECT_EQ(toasts().back(), "Roku private channel enabled");
}

TEST_F(AboutScreen, OpensYellowWhileTheDeveloperChannelIsOn) {
  // Stored before the screen is opened, because this test checks the colour and description it
  // opens with, with no taps to update them.
  suite()->set_bool(common::kDev, true);
  open_about();
  EXPECT_EQ(about->versionLabel->text_color(), ui::Color::yellow());
  EXPECT_EQ(about->versionLabel->widget()->accessibleDescription().toStdString(), "Roku developer channel enabled");
}

}  // namespace
}  // namespace pavonar::app

/*
 * Shows alert views in a test window and checks their button numbering, their delegate calls and
 * their lifetime. A tap calls the delegate at once, while the alert still counts as visible, and
 * then hides it; the overlay leaves the window later, when the loop runs. Dismissal by code takes
 * the same alert away without a delegate call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/alert_view.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using test::wait_until;
using testing::WindowTest;

class Answers : public AlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(const std::shared_ptr<AlertView>& alertView, long buttonIndex) override {
    clicks.emplace_back(alertView->tag(), buttonIndex);
    // Noted during the call, since the alert is hidden by the time tap_button_titled returns.
    visible_during_click = alertView->is_visible();
  }
  std::vector<std::pair<int, long>> clicks;
  bool visible_during_click = false;
};

class AlertViewTest : public WindowTest {
 protected:
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(AlertViewTest, ButtonsAreIndexedCancelFirstAndATapReachesTheDelegateWithTheTag) {
  // The cancel button takes index 0 and the others follow in order: OK 0, Learn more 1, Update 2.
  // Index 3 is past the end and gives an empty title.
  auto alert = AlertView::make("Wrong QR Code", "Please scan the QR Code.", answers, "OK",
                               {"Learn more", "Update"});
  alert->set_tag(201);
  EXPECT_EQ(alert->number_of_buttons(), 3);
  EXPECT_EQ(alert->cancel_button_index(), 0);
  EXPECT_EQ(alert->first_other_button_index(), 1);
  EXPECT_EQ(alert->button_title_at_index(2), "Update");
  EXPECT_EQ(alert->button_title_at_index(3), "");

  alert->show();
  EXPECT_TRUE(alert->is_visible());
  EXPECT_THAT(AlertView::visible_alert_views(), ElementsAre(alert));
  EXPECT_THAT(window->overlays(), ElementsAre(alert));

  EXPECT_TRUE(alert->tap_button_titled("Learn more"));
  EXPECT_THAT(answers->clicks, ElementsAre(Pair(201, 1)));
  EXPECT_TRUE(answers->visible_during_click);
  EXPECT_FALSE(alert->is_visible());
  EXPECT_TRUE(AlertView::visible_alert_views().empty());
  EXPECT_FALSE(alert->tap_button(0));  // gone: no more answers
  ASSERT_TRUE(wait_until([&] { return window->overlays().empty(); }));
  EXPECT_EQ(answers->clicks.size(), 1u);
}

TEST_F(AlertViewTest, DismissingByCodeDoesNotTellTheDelegate) {
  auto alert = AlertView::make("Network Error", "Please restart.", answers, "OK");
  alert->set_tag(122);
  alert->show();
  alert->dismiss_with_clicked_button_index(0, false);
  EXPECT_FALSE(alert->is_visible());
  EXPECT_TRUE(answers->clicks.empty());
}

TEST_F(AlertViewTest, AShownAlertLivesOnItsOwnAndOutlivesAGoneDelegate) {
  std::weak_ptr<AlertView> weak;
  {
    auto delegate = std::make_shared<Answers>();
    // Without a cancel button its index is -1 and the other buttons start at 0.
    auto alert = AlertView::make("Local network permission", "Please open the Settings.", delegate,
                                 std::nullopt, {"Settings"});
    alert->set_tag(118);
    alert->show();
    weak = alert;
  }
  // Both local pointers are gone here, so a successful lock shows that something else keeps a
  // shown alert alive. The delegate isn't kept, and a tap must work without one.
  auto alert = weak.lock();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->cancel_button_index(), -1);
  EXPECT_EQ(alert->first_other_button_index(), 0);
  EXPECT_EQ(alert->delegate(), nullptr);
  EXPECT_TRUE(alert->tap_button(0));
  // The test's own reference has to go first, or the weak pointer could never expire.
  alert.reset();
  ASSERT_TRUE(wait_until([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace pavonar::ui

// The code-entry alert a TV's pairing shows: a real alert with a text field for digits,
// answered once with the tapped button and the typed code.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/pairing_code_alert.h"
#include "platform/ui/alert_panel.h"
#include "../platform/ui/window_fixture.h"

namespace pavonar::app {
namespace {

using ui::testing::WindowTest;

// Each test presents an alert through the presenter, picks it up again from the visible alert
// views, acts on that view and compares what the callback recorded.
class PairingCodeAlertTest : public WindowTest {
 protected:
  // The callback appends to answers instead of overwriting, so a second call for one alert shows
  // up as an extra entry.
  std::shared_ptr<services::PairingAlert> present() {
    return presenter.present({"Pairing with device", "Please enter the pin code", "Cancel", "OK"}, 6,
                             [this](long index, const std::string& text) { answers.emplace_back(index, text); });
  }
  // Takes the last visible view. With none visible it returns null, so the tests assert the result
  // before using it.
  static ui::AlertViewPtr shown() {
    const auto views = ui::AlertView::visible_alert_views();
    return views.empty() ? nullptr : views.back();
  }

  PairingCodeAlertPresenter presenter;
  std::vector<std::pair<long, std::string>> answers;
};

TEST_F(PairingCodeAlertTest, OkAnswersWithTheTypedCode) {
  const auto alert = present();
  ASSERT_TRUE(alert);
  const auto view = shown();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title(), "Pairing with device");
  EXPECT_EQ(view->message(), "Please enter the pin code");
  EXPECT_EQ(view->button_title_at_index(0), "Cancel");
  EXPECT_EQ(view->button_title_at_index(1), "OK");
  EXPECT_EQ(view->alert_view_style(), ui::AlertViewStyle::plain_text_input);
  auto* field = view->widget()->findChild<QLineEdit*>("alertTextField");
  ASSERT_TRUE(field);
  // isVisibleTo asks whether the field would show if its parent did, so the check does not depend
  // on the window really being on screen.
  EXPECT_TRUE(field->isVisibleTo(field->parentWidget()));
  EXPECT_EQ(field->inputMethodHints(), Qt::ImhDigitsOnly);
  field->setText("482913");
  EXPECT_TRUE(view->tap_button_titled("OK"));
  EXPECT_EQ(answers, (std::vector<std::pair<long, std::string>>{{1, "482913"}}));
  EXPECT_FALSE(view->is_visible());
}

TEST_F(PairingCodeAlertTest, CancelAnswersOnceAndADismissedAlertNotAtAll) {
  present();
  auto view = shown();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->tap_button(0));
  // The first tap has used the alert up: another tap on the same view must be refused and must
  // leave answers alone.
  EXPECT_FALSE(view->tap_button(1));
  EXPECT_EQ(answers, (std::vector<std::pair<long, std::string>>{{0, ""}}));

  const auto second = present();
  view = shown();
  ASSERT_TRUE(view);
  second->dismiss();
  EXPECT_FALSE(view->is_visible());
  // The one entry is still the cancelled alert's {0, ""}. Dismissing from code closes the second
  // alert without calling back.
  EXPECT_EQ(answers.size(), 1u);
}

}  // namespace
}  // namespace pavonar::app

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QStyleHints>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/switch.h"
#include "platform/ui/tap_gesture_recognizer.h"
#include "support/accessibility_qt.h"
#include "support/scoped_env.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using namespace std::chrono_literals;
using test::wait_until;
using testing::run_loop_for;
using testing::WindowTest;

class ControlsTest : public WindowTest {
 protected:
  template <class V>
  std::shared_ptr<V> place(std::shared_ptr<V> view, Rect frame = {10, 10, 200, 40}) {
    root->view()->add_subview(view);
    view->set_frame(frame);
    return view;
  }
};

TEST_F(ControlsTest, LabelShowsNetworkTextAsPlainTextElidedWhileScreenReadersGetAllOfIt) {
  std::string name = "<b>Living Room</b> & <a href='x'>Kitchen</a> with a very long name indeed";
  auto label = place(std::make_shared<Label>(name), {0, 0, 120, 30});
  auto* widget = static_cast<QLabel*>(label->widget());
  EXPECT_EQ(widget->textFormat(), Qt::PlainText);
  ASSERT_TRUE(wait_until([&] { return label->shown_text() != name; }));
  EXPECT_TRUE(QString::fromStdString(label->shown_text()).endsWith(QStringLiteral("…")));
  EXPECT_EQ(widget->accessibleName().toStdString(), name);

  // Wider: the whole text comes back.
  label->set_frame({0, 0, 900, 30});
  ASSERT_TRUE(wait_until([&] { return label->shown_text() == name; }));
}

TEST_F(ControlsTest, LabelCutsAHugeTextAtACharacterBoundary) {
  std::string huge;
  for (size_t i = 0; i < Label::kMaxCharacters; ++i) huge += "é";  // two bytes each
  Label label(huge);
  EXPECT_LE(label.text().size(), Label::kMaxCharacters);
  EXPECT_TRUE(QString::fromUtf8(label.text().c_str()).toUtf8().toStdString() == label.text());
  EXPECT_EQ(label.text().size() % 2, 0u);
}

// How a person or a screen reader works a control.
struct Input {
  const char* name;
  std::function<void(QWidget*)> act;
};

const Input kInputs[] = {
    {"click", [](QWidget* w) { test::click(w); }},
    {"Space", [](QWidget* w) { test::press_key(w, Qt::Key_Space); }},
    {"Enter", [](QWidget* w) { test::press_key(w, Qt::Key_Return); }},
    // A disabled control offers no action at all.
    {"screen reader", [](QWidget* w) { test::press_accessible(QAccessible::queryAccessibleInterface(w)); }},
};

TEST_F(ControlsTest, EveryInputWorksAnEnabledControlAndNoneADisabledOne) {
  for (const Input& input : kInputs) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(std::string(input.name) + (enabled ? " enabled" : " disabled"));
      int button_taps = 0, switch_changes = 0, segment_changes = 0;
      auto button = place(std::make_shared<Button>("Reset"));
      button->add_action([&](const ButtonPtr&) { ++button_taps; });
      button->set_enabled(enabled);
      auto toggle = place(std::make_shared<Switch>());
      toggle->add_action([&](const SwitchPtr& sender) { switch_changes += sender->is_on() ? 1 : 100; });
      toggle->set_enabled(enabled);
      auto segments = place(std::make_shared<SegmentedControl>(std::vector<std::string>{"25", "50", "75"}));
      segments->add_action([&](const SegmentedControlPtr& sender) {
        EXPECT_EQ(sender->selected_segment_index(), 2);
        ++segment_changes;
      });
      segments->set_enabled(enabled);
      QWidget* third = segments->widget()->findChildren<QPushButton*>().at(2);

      input.act(button->widget());
      input.act(toggle->widget());
      input.act(third);
      if (enabled) {
        ASSERT_TRUE(wait_until([&] { return button_taps == 1 && switch_changes == 1 && segment_changes == 1; }));
        EXPECT_TRUE(toggle->is_on());
      } else {
        run_loop_for(50ms);
        EXPECT_EQ(button_taps + switch_changes + segment_changes, 0);
        EXPECT_FALSE(toggle->is_on());
        EXPECT_EQ(segments->selected_segment_index(), SegmentedControl::kNoSegment);
      }
      for (ViewPtr v : std::initializer_list<ViewPtr>{button, toggle, segments}) v->remove_from_superview();
    }
  }
}

TEST_F(ControlsTest, CodeChangesRunNoActionsAndScreenReadersSeeTheState) {
  int changes = 0;
  auto toggle = place(std::make_shared<Switch>());
  toggle->set_accessibility_label("Sound");
  toggle->add_action([&](const SwitchPtr&) { ++changes; });
  auto segments = place(std::make_shared<SegmentedControl>(std::vector<std::string>{"500", "750", "1000", "1250"}));
  segments->set_accessibility_label("Audio delay");
  segments->add_action([&](const SegmentedControlPtr&) { ++changes; });

  toggle->set_on(true);
  segments->set_selected_segment_index(1);
  auto* sound = test::find_accessible(window->widget(), "Sound", QAccessible::CheckBox);
  ASSERT_NE(sound, nullptr);
  EXPECT_TRUE(sound->state().checked);
  auto* seven_fifty = test::find_accessible(window->widget(), "750", QAccessible::RadioButton);
  ASSERT_NE(seven_fifty, nullptr);
  EXPECT_TRUE(seven_fifty->state().checked);
  EXPECT_NE(test::find_accessible(window->widget(), "Audio delay"), nullptr);

  // Out of range selects none, even after a selection; selecting the selected one changes nothing.
  segments->set_selected_segment_index(7);
  EXPECT_EQ(segments->selected_segment_index(), SegmentedControl::kNoSegment);
  EXPECT_FALSE(seven_fifty->state().checked);
  segments->set_selected_segment_index(2);
  EXPECT_TRUE(segments->select_segment(2));
  EXPECT_FALSE(segments->select_segment(4));
  run_loop_for(20ms);
  EXPECT_EQ(changes, 0);
}

// A selector is one Tab stop, at its chosen segment, either way round; the arrow keys move
// the choice, as in a group of radio buttons.
TEST_F(ControlsTest, TabStopsAtTheChosenSegmentAndTheArrowsMoveTheChoice) {
  auto before = place(std::make_shared<Button>("Send sound"));
  auto segments = place(std::make_shared<SegmentedControl>(std::vector<std::string>{"Low", "Medium", "High", "Best"}),
                        {10, 60, 300, 40});
  auto after = place(std::make_shared<Button>("Reset"), {10, 110, 200, 40});
  segments->set_selected_segment_index(1);
  std::vector<int> chosen;
  segments->add_action([&](const SegmentedControlPtr& sender) { chosen.push_back(sender->selected_segment_index()); });
  auto focused = [&] {
    QWidget* focus = window->widget()->focusWidget();
    return focus ? focus->accessibleName().toStdString() : std::string();
  };
  auto press = [&](int key) {
    QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::sendEvent(window->widget()->focusWidget(), &event);
  };

  before->widget()->setFocus();
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "Medium");
  press(Qt::Key_Right);
  EXPECT_EQ(focused(), "High");
  EXPECT_TRUE(wait_until([&] { return chosen == std::vector<int>{2}; }));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "Reset");
  press(Qt::Key_Backtab);
  EXPECT_EQ(focused(), "High");

  // A choice made by code moves the stop too.
  segments->set_selected_segment_index(3);
  press(Qt::Key_Backtab);
  EXPECT_EQ(focused(), "Send sound");
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "Best");
}

TEST_F(ControlsTest, TripleTapFiresOnlyForThreeTapsInARow) {
  int fired = 0;
  auto label = place(std::make_shared<Label>("v3.1 Pro"));
  label->set_user_interaction_enabled(true);
  label->add_gesture_recognizer(
      std::make_shared<TapGestureRecognizer>([&](TapGestureRecognizer&) { ++fired; }, 3));
  EXPECT_EQ(label->widget()->focusPolicy(), Qt::StrongFocus);

  for (int i = 0; i < 3; ++i) test::click(label->widget());
  EXPECT_EQ(fired, 1);
  for (int i = 0; i < 3; ++i) test::press_key(label->widget(), Qt::Key_Space);
  EXPECT_EQ(fired, 2);

  // Two taps, a pause longer than a double click, one more: no row of three.
  test::click(label->widget());
  test::click(label->widget());
  run_loop_for(std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100));
  test::click(label->widget());
  EXPECT_EQ(fired, 2);

  // A view that takes no interaction ignores taps.
  label->set_user_interaction_enabled(false);
  for (int i = 0; i < 3; ++i) test::click(label->widget());
  EXPECT_EQ(fired, 2);
}

TEST(ImageTest, BundleImagesLoadByNameAndScaleSharplyForTheScreen) {
  auto root = std::filesystem::path(::testing::TempDir()) / ("bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Pavonar");
  QImage picture(40, 20, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((root / "Pavonar" / "test-banner.png").string())));
  test::ScopedEnv bundle("PAVONAR_BUNDLE_ROOT", root.string());

  ImageView view("test-banner");
  ASSERT_NE(view.image(), nullptr);
  EXPECT_EQ(view.image()->size(), (Size{40, 20}));
  // Fitted into 10 × 10 points at 200 %: 10 × 5 points, 20 × 10 pixels.
  QPixmap fitted = pixmap_fitting(*view.image(), {10, 10}, 2.0);
  EXPECT_EQ(fitted.size(), QSize(20, 10));
  EXPECT_EQ(fitted.devicePixelRatio(), 2.0);

  ImageView missing("no-such-picture");
  EXPECT_EQ(missing.image(), nullptr);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace pavonar::ui

// Alerts and sheets are modal for the keyboard and the mouse: keys go where the platform sends
// them (the focused widget) and still reach only the top dialog; focus starts on its default
// action, which is the one drawn bold, Tab and Shift+Tab stay inside it, Enter and Escape
// press its default and cancel actions, a choice without a cancel action is left by Escape or
// a click beside it, and the focus returns to the screen behind when it goes. The focused
// control wears a ring.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <string>
#include <vector>

#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_panel.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/switch.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/sheet_panel.h"
#include "support/accessibility_qt.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using test::wait_until;

// A key as the desktop delivers it: to the window's focused widget, after the Shift key
// itself when it is held (a key of its own, which the focused control leaves to its parents).
void key(Window& window, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  auto send = [&](QEvent::Type type, int which, Qt::KeyboardModifiers held) {
    QWidget* target = window.widget()->focusWidget();
    QKeyEvent event(type, which, held);
    QApplication::sendEvent(target ? target : window.widget(), &event);
  };
  if (modifiers & Qt::ShiftModifier) send(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
  send(QEvent::KeyPress, code, modifiers);
  send(QEvent::KeyRelease, code, modifiers);
  if (modifiers & Qt::ShiftModifier) send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
}

QString focused_name(Window& window) {
  QWidget* focus = window.widget()->focusWidget();
  return focus ? focus->accessibleName() : QString();
}

// The titles of the alert's buttons drawn bold.
std::vector<std::string> bold_buttons(QWidget* layer) {
  std::vector<std::string> bold;
  for (auto* button : layer->findChildren<QPushButton*>())
    if (button->isVisibleTo(layer) && button->font().bold()) bold.push_back(button->accessibleName().toStdString());
  return bold;
}

// A click as the pointer gives it, at `at` in `widget`.
void click_at(QWidget* widget, QPoint at) {
  QPointF local(at), global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

class ModalKeyboard : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    behind = std::make_shared<Button>("Start");
    behind->add_action([this](const ButtonPtr&) { pressed.push_back("Start"); });
    root->view()->add_subview(behind);
    behind->set_frame({10, 10, 120, 40});
    behind->widget()->setFocus();
  }
  AlertActionPtr action(const std::string& title, AlertActionStyle style = AlertActionStyle::default_style) {
    return AlertAction::make(title, style, [this, title](const AlertActionPtr&) { pressed.push_back(title); });
  }
  AlertControllerPtr present(const std::vector<AlertActionPtr>& actions) {
    auto alert = AlertController::make("Roku Channel Install Failed", "If the problem persists, contact us.");
    for (auto& a : actions) alert->add_action(a);
    root->present_view_controller(alert, false);
    EXPECT_TRUE(wait_until([&] { return !alert->is_being_presented(); }));
    return alert;
  }
  bool gone() { return wait_until([&] { return root->presented_view_controller() == nullptr; }); }

  ButtonPtr behind;
  std::vector<std::string> pressed;
};

TEST_F(ModalKeyboard, KeysReachOnlyTheAlertAndItsDefaultAndCancelActions) {
  struct Case {
    std::vector<std::pair<std::string, AlertActionStyle>> actions;
    std::vector<int> keys;
    QString focus_at_start;
    std::vector<std::string> pressed;
  };
  const auto cancel = AlertActionStyle::cancel, normal = AlertActionStyle::default_style;
  const Case cases[] = {
      {{{"OK", cancel}}, {Qt::Key_Return}, "OK", {"OK"}},
      {{{"Cancel", cancel}, {"Add channel", normal}}, {Qt::Key_Return}, "Add channel", {"Add channel"}},
      {{{"Cancel", cancel}, {"Add channel", normal}}, {Qt::Key_Escape}, "Add channel", {"Cancel"}},
      {{{"Cancel", cancel}, {"Add channel", normal}}, {Qt::Key_Tab, Qt::Key_Return}, "Add channel", {"Cancel"}},
      {{{"Kestrav", normal}, {"Roku Channel Store", normal}, {"Back", cancel}},
       {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, "Kestrav", {"Roku Channel Store"}},
      {{{"Kestrav", normal}, {"Roku Channel Store", normal}, {"Back", cancel}},
       {Qt::Key_Backtab, Qt::Key_Enter}, "Kestrav", {"Back"}},
      // Shift+Tab goes back the way Tab came.
      {{{"Kestrav", normal}, {"Roku Channel Store", normal}, {"Back", cancel}},
       {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Enter}, "Kestrav", {"Roku Channel Store"}},
      {{{"Not Now", cancel}, {"Write a Review", normal}}, {Qt::Key_Return}, "Write a Review", {"Write a Review"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus_at_start.toStdString());
    pressed.clear();
    std::vector<AlertActionPtr> actions;
    for (auto& [title, style] : c.actions) actions.push_back(action(title, style));
    auto alert = present(actions);
    EXPECT_EQ(focused_name(*window), c.focus_at_start);
    // The action Enter presses is the one drawn as the default, and the only one.
    EXPECT_EQ(bold_buttons(alert->view()->widget()), std::vector<std::string>{c.focus_at_start.toStdString()});
    for (int k : c.keys) {
      if (k == Qt::Key_Space) {
        QWidget* focus = window->widget()->focusWidget();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(focus, &press);
        QApplication::sendEvent(focus, &release);
      } else {
        key(*window, k, k == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      }
    }
    ASSERT_TRUE(gone());
    EXPECT_TRUE(wait_until([&] { return pressed == c.pressed; })) << ::testing::PrintToString(pressed);
    // The focus is back where it was, and nothing reached the button behind.
    EXPECT_EQ(window->widget()->focusWidget(), behind->widget());
  }
}

// A choice without a cancel action (share or follow) is left as a popover is, choosing
// nothing; an alert with a cancel action stays up for a click beside it.
TEST_F(ModalKeyboard, AChoiceWithoutCancelIsLeftByEscapeOrAClickBesideIt) {
  const auto normal = AlertActionStyle::default_style;
  for (const char* way : {"Escape", "click beside", "click on the box"}) {
    SCOPED_TRACE(way);
    pressed.clear();
    auto alert = present({action("Share this app on Facebook", normal), action("Follow @maker", normal)});
    QWidget* panel = alert->view()->widget();
    auto* box = panel->findChild<QWidget*>("alertBox");
    ASSERT_NE(box, nullptr);
    if (std::string(way) == "Escape") {
      key(*window, Qt::Key_Escape);
    } else if (std::string(way) == "click beside") {
      click_at(panel, {4, 4});
    } else {
      click_at(box, {box->width() / 2, 4});
      testing::run_loop_for(std::chrono::milliseconds(50));
      EXPECT_EQ(root->presented_view_controller(), alert);
      key(*window, Qt::Key_Escape);
    }
    ASSERT_TRUE(gone());
    testing::run_loop_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pressed, std::vector<std::string>{});
    EXPECT_EQ(window->widget()->focusWidget(), behind->widget());
  }

  auto alert = present({action("Cancel", AlertActionStyle::cancel), action("Add channel", normal)});
  click_at(alert->view()->widget(), {4, 4});
  testing::run_loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(root->presented_view_controller(), alert);
  EXPECT_EQ(pressed, std::vector<std::string>{});
}

TEST_F(ModalKeyboard, WhileTheOnlyActionIsDisabledNoKeyAndNoClickReachesTheScreenBehind) {
  auto ok = action("OK (20)", AlertActionStyle::cancel);
  ok->set_enabled(false);
  auto alert = present({ok});
  for (int k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Tab}) key(*window, k);
  // A key or click sent to the widget behind (as a pointer would) is dropped.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(behind->widget(), &enter);
  test::click(behind->widget());
  testing::run_loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pressed, std::vector<std::string>{});
  EXPECT_EQ(root->presented_view_controller(), alert);

  // Once it is enabled, Enter presses it (the alert still holds the focus).
  ok->set_enabled(true);
  key(*window, Qt::Key_Return);
  ASSERT_TRUE(gone());
  EXPECT_TRUE(wait_until([&] { return pressed == std::vector<std::string>{"OK (20)"}; }));
}

// Whoever gives a control the focus (code, a click, a key), a ring shows around it at once:
// the pixels around the control differ from those drawn while it has no focus.
TEST_F(ModalKeyboard, TheFocusedControlWearsAVisibleRingBeforeAnyKeyWasPressed) {
  auto coloured = std::make_shared<Button>("Setup");
  coloured->set_background_color(Color{0.36, 0.20, 0.62, 1});
  coloured->set_title_color(Color::white());
  auto toggle = std::make_shared<Switch>();
  auto text = std::make_shared<Label>("https://example.com/privacy");
  text->set_selectable(true);
  root->view()->add_subview(coloured);
  root->view()->add_subview(toggle);
  root->view()->add_subview(text);
  coloured->set_frame({10, 70, 200, 44});
  toggle->set_frame({10, 130, 60, 32});
  text->set_frame({10, 180, 250, 24});
  // A picture-only flat button, as the settings gear is drawn.
  auto* gear = new QPushButton(root->view()->widget());
  gear->setFlat(true);
  gear->setAccessibleName("Settings and Support");
  QPixmap picture(32, 32);
  picture.fill(Qt::darkGray);
  gear->setIcon(QIcon(picture));
  gear->setIconSize(QSize(32, 32));
  gear->setGeometry(10, 220, 48, 48);
  gear->show();

  QWidget* surface = window->widget();
  auto drawn_around = [&](QWidget* control) {
    QApplication::processEvents();
    QRect area(control->mapTo(surface, QPoint(0, 0)), control->size());
    return surface->grab(area.adjusted(-4, -4, 4, 4)).toImage();
  };
  for (QWidget* control : {behind->widget(), coloured->widget(), toggle->widget(), text->widget(),
                           static_cast<QWidget*>(gear)}) {
    SCOPED_TRACE(control->metaObject()->className());
    control->clearFocus();
    QImage without = drawn_around(control);
    control->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(control->hasFocus());
    EXPECT_NE(drawn_around(control), without);
  }
  EXPECT_FALSE(surface->testAttribute(Qt::WA_KeyboardFocusChange));
}

// A sheet drawn by the desktop's stand-in (a promotion, the store page, the mail composer).
class PanelSheet : public ViewController {
 public:
  void loadView() override {
    panel = new SheetPanel("promo");
    panel->set_buttons({"Close", "Mirroring or Casting?", "Get Lorivane"}, 0);
    panel->on_click([this](size_t index) { clicked.push_back(index); });
    set_view(std::make_shared<View>(panel));
  }
  SheetPanel* panel = nullptr;
  std::vector<size_t> clicked;
};

// What Enter presses is drawn bold in a sheet and on a screen as in an alert; with no dialog
// up, Enter presses the focused button as Space does.
TEST_F(ModalKeyboard, EnterPressesWhatIsDrawnBoldAndWithNoDialogTheFocusedButton) {
  auto* plain = new QPushButton("Support", root->view()->widget());
  int clicks = 0;
  QObject::connect(plain, &QPushButton::clicked, [&clicks] { ++clicks; });
  plain->show();
  plain->setFocus();
  key(*window, Qt::Key_Return);
  EXPECT_EQ(clicks, 1);

  auto main_action = std::make_shared<Button>("Setup");
  main_action->set_default_action(true);
  EXPECT_TRUE(main_action->widget()->font().bold());

  auto sheet = std::make_shared<PanelSheet>();
  root->present_view_controller(sheet, false);
  ASSERT_TRUE(wait_until([&] { return !sheet->is_being_presented(); }));
  EXPECT_EQ(bold_buttons(sheet->panel), std::vector<std::string>{"Get Lorivane"});
  EXPECT_EQ(focused_name(*window), "Get Lorivane");
  key(*window, Qt::Key_Return);
  EXPECT_TRUE(wait_until([&] { return sheet->clicked == std::vector<size_t>{2}; }));
}

class Recorder : public AlertViewDelegate {
 public:
  void alertViewClickedButtonAtIndex(const AlertViewPtr&, long index) override { clicked.push_back(index); }
  std::vector<long> clicked;
};

TEST_F(ModalKeyboard, AnAlertViewOverASheetTakesTheKeysAndGivesTheFocusBackToTheSheet) {
  auto content = std::make_shared<ViewController>();
  content->set_title("Settings");
  auto done = std::make_shared<Button>("Done");
  done->set_cancel_action(true);
  done->add_action([this](const ButtonPtr&) { pressed.push_back("Done"); });
  content->navigation_item().right_bar_button = done;
  auto sheet = std::make_shared<NavigationController>(content);
  root->present_view_controller(sheet, false);
  ASSERT_TRUE(wait_until([&] { return !sheet->is_being_presented(); }));
  // The sheet's only control has the focus; Tab stays on it.
  EXPECT_EQ(focused_name(*window), "Done");
  key(*window, Qt::Key_Tab);
  EXPECT_EQ(focused_name(*window), "Done");

  auto recorder = std::make_shared<Recorder>();
  auto alert = AlertView::make("Wrong IP address", "The QR code holds no address.", recorder, "OK", {"Contact Support"});
  alert->show();
  EXPECT_EQ(focused_name(*window), "Contact Support");
  key(*window, Qt::Key_Escape);
  ASSERT_TRUE(wait_until([&] { return !alert->is_visible(); }));
  EXPECT_EQ(recorder->clicked, std::vector<long>{0});
  EXPECT_TRUE(wait_until([&] { return window->overlays().empty(); }));
  EXPECT_EQ(focused_name(*window), "Done");

  // Escape on the sheet presses its cancel button.
  key(*window, Qt::Key_Escape);
  EXPECT_TRUE(wait_until([&] { return pressed == std::vector<std::string>{"Done"}; }));
}

}  // namespace
}  // namespace pavonar::ui

#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/ui/alert_controller.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/page_control.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/stack_view.h"
#include "support/accessibility_qt.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using test::wait_until;
using testing::WindowTest;

struct ScrollRecorder : ScrollViewDelegate {
  std::vector<Point> offsets;
  void scrollViewDidScroll(ScrollView& view) override { offsets.push_back(view.content_offset()); }
};

class PagerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    pager = std::make_shared<ScrollView>();
    recorder = std::make_shared<ScrollRecorder>();
    pager->set_delegate(recorder);
    root->view()->add_subview(pager);
    pager->set_frame({0, 0, 300, 200});
    pager->set_paging_enabled(true);
    for (int i = 0; i < 3; ++i) {
      auto slide = std::make_shared<Label>("Slide " + std::to_string(i));
      pager->add_subview(slide);
      slide->set_frame({300.0 * i, 0, 300, 200});
    }
    pager->set_content_size({900, 200});
  }
  std::shared_ptr<ScrollView> pager;
  std::shared_ptr<ScrollRecorder> recorder;
};

TEST_F(PagerTest, KeysTurnWholePagesWithinTheContentAndTheDelegateHearsEachMove) {
  test::press_key(pager->widget(), Qt::Key_Right);
  EXPECT_EQ(pager->content_offset(), (Point{300, 0}));
  test::press_key(pager->widget(), Qt::Key_PageDown);
  test::press_key(pager->widget(), Qt::Key_Right);  // already on the last page
  EXPECT_EQ(pager->content_offset(), (Point{600, 0}));
  test::press_key(pager->widget(), Qt::Key_Left);
  EXPECT_EQ(recorder->offsets, (std::vector<Point>{{300, 0}, {600, 0}, {300, 0}}));

  // Code moves it too, clamped, and tells the delegate.
  pager->scroll_rect_to_visible({600, 0, 300, 200}, true);
  EXPECT_EQ(pager->content_offset(), (Point{600, 0}));
  pager->set_content_offset({5000, 0});
  EXPECT_EQ(pager->content_offset(), (Point{600, 0}));
}

TEST_F(PagerTest, WithScrollingOffTheUserCannotMoveItButCodeCan) {
  pager->set_scroll_enabled(false);
  test::press_key(pager->widget(), Qt::Key_Right);
  EXPECT_EQ(pager->content_offset(), (Point{0, 0}));
  pager->set_content_offset({300, 0}, true);
  EXPECT_EQ(pager->content_offset(), (Point{300, 0}));
}

TEST_F(WindowTest, PageControlStepsWithinItsPagesAndSaysWhereItIs) {
  auto dots = std::make_shared<PageControl>();
  root->view()->add_subview(dots);
  dots->set_frame({0, 0, 200, 30});
  dots->set_number_of_pages(5);
  int changes = 0;
  dots->add_action([&](const PageControlPtr&) { ++changes; });
  dots->set_current_page(1);
  EXPECT_EQ(dots->widget()->accessibleName().toStdString(), "Page 2 of 5");
  test::press_key(dots->widget(), Qt::Key_Right);
  ASSERT_TRUE(wait_until([&] { return dots->current_page() == 2; }));
  EXPECT_FALSE(dots->step(-9) && dots->current_page() < 0);
  EXPECT_EQ(dots->current_page(), 0);
  EXPECT_FALSE(dots->step(-1));
  EXPECT_EQ(changes, 2);
  dots->set_number_of_pages(1);
  EXPECT_EQ(dots->current_page(), 0);
}

TEST_F(WindowTest, StackFollowsTheWindowSizeAndItsFramesFollowTheLayout) {
  auto column = std::make_shared<StackView>();
  auto title = std::make_shared<Label>("Pavonar+");
  auto body = std::make_shared<Label>("body");
  column->add_arranged_subview(title);
  column->add_arranged_subview(body, 1);
  root->view()->add_subview(column);
  column->set_frame(root->view()->bounds());
  ASSERT_TRUE(wait_until([&] { return title->frame().width == root->view()->frame().width; }));
  EXPECT_GT(body->frame().height, title->frame().height);

  // Larger window (a desktop, or a screen at 200 %): the stack grows with it, up to a
  // readable width, centred.
  window->resize({500, 1200});
  column->set_frame(root->view()->bounds());
  ASSERT_TRUE(wait_until([&] { return title->frame().width == 500; }));
  EXPECT_GT(body->frame().y + body->frame().height, 1000);
  window->resize({800, 1200});
  column->set_frame(root->view()->bounds());
  ASSERT_TRUE(wait_until([&] { return title->frame().width == Window::kReadableWidth; }));
  EXPECT_EQ(root->view()->frame().x, (800 - Window::kReadableWidth) / 2);

  column->remove_arranged_subview(body);
  EXPECT_EQ(column->arranged_subviews().size(), 1u);
  EXPECT_EQ(body->superview(), nullptr);
}

TEST_F(WindowTest, NavigationShowsTheTopControllerWithItsTitleAndGoesBack) {
  auto first = make("first");
  first->set_title("Settings");
  auto navigation = std::make_shared<NavigationController>(first);
  root->present_view_controller(navigation, false);
  ASSERT_TRUE(wait_until([&] { return seen("first:viewDidAppear"); }));
  EXPECT_EQ(first->navigation_controller(), navigation);
  EXPECT_EQ(first->window(), window);
  EXPECT_EQ(navigation->navigation_bar()->title_label()->text(), "Settings");

  auto second = make("second");
  second->navigation_item().title = "About";
  events->clear();
  navigation->push_view_controller(second, false);
  EXPECT_EQ(*events, (std::vector<std::string>{"second:viewDidLoad", "first:viewWillDisappear", "second:viewWillAppear",
                                               "first:viewDidDisappear", "second:viewDidAppear"}));
  EXPECT_EQ(navigation->navigation_bar()->title_label()->text(), "About");

  // A child presents over the window like any controller.
  auto alert = AlertController::make("Title", "Message");
  alert->add_action(AlertAction::make("OK", AlertActionStyle::cancel));
  second->present_view_controller(alert, false);
  EXPECT_EQ(second->presented_view_controller(), alert);
  second->dismiss_view_controller(false);

  ASSERT_TRUE(test::press_accessible(test::find_accessible(window->widget(), "Back", QAccessible::Button)));
  ASSERT_TRUE(wait_until([&] { return navigation->top_view_controller() == first; }));
  EXPECT_EQ(navigation->navigation_bar()->title_label()->text(), "Settings");
  EXPECT_EQ(navigation->navigation_bar()->left_button(), nullptr);
  EXPECT_EQ(second->navigation_controller(), nullptr);
}

}  // namespace
}  // namespace pavonar::ui

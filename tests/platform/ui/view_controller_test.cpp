#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::wait_until;
using testing::RecordingController;
using testing::WindowTest;

// The position of each event in the list (-1 when missing), to compare orders.
long at(const testing::Events& events, const std::string& event) {
  auto it = std::find(events->begin(), events->end(), event);
  return it == events->end() ? -1 : long(it - events->begin());
}

TEST(ViewControllerLaunch, RootLoadsItsViewOnceAppearsAndFillsTheWindow) {
  set_animations_enabled(false);
  auto events = std::make_shared<std::vector<std::string>>();
  auto root = std::make_shared<RecordingController>("root", events);
  auto window = std::make_shared<Window>();
  window->set_root_view_controller(root);
  EXPECT_FALSE(root->is_view_loaded());  // nothing loads before the window shows

  window->make_key_and_visible();
  ASSERT_TRUE(wait_until([&] { return at(events, "root:viewDidAppear") >= 0; }));
  EXPECT_EQ(Window::key_window(), window);
  EXPECT_EQ(root->window(), window);
  root->view();
  EXPECT_EQ(std::count(events->begin(), events->end(), "root:viewDidLoad"), 1);
  EXPECT_LT(at(events, "root:viewDidLoad"), at(events, "root:viewWillAppear"));
  EXPECT_LT(at(events, "root:viewWillAppear"), at(events, "root:viewDidAppear"));
  EXPECT_EQ(root->view()->frame(), (Rect{0, 0, Window::kDefaultSize.width, Window::kDefaultSize.height}));
  set_animations_enabled(true);
}

TEST_F(WindowTest, ResizingTheWindowLaysTheRootOutAgain) {
  window->resize({320, 568});
  EXPECT_EQ(root->view()->frame(), (Rect{0, 0, 320, 568}));
  ASSERT_TRUE(wait_until([&] { return seen("root:viewDidLayoutSubviews"); }));
}

TEST_F(WindowTest, SheetAppearsOverItsPresenterWhichStaysAndCompletionComesAfterDidAppear) {
  auto sheet = make("sheet");
  bool completed = false;
  root->present_view_controller(sheet, true, [&] {
    events->push_back("completion");
    completed = true;
  });
  EXPECT_EQ(root->presented_view_controller(), sheet);
  EXPECT_EQ(sheet->presenting_view_controller(), root);
  EXPECT_TRUE(sheet->is_being_presented());
  EXPECT_EQ(window->top_view_controller(), sheet);
  ASSERT_TRUE(wait_until([&] { return completed; }));
  EXPECT_THAT(*events, ElementsAre("sheet:viewDidLoad", "sheet:viewWillAppear",
                                   "sheet:viewDidLayoutSubviews", "sheet:viewDidAppear", "completion"));
  EXPECT_FALSE(sheet->is_being_presented());
  EXPECT_TRUE(sheet->view()->widget()->isVisible());
  EXPECT_TRUE(root->view()->widget()->isVisible());
}

TEST_F(WindowTest, TheStripOfThePresenterAboveASheetIsCoveredUntilTheSheetGoes) {
  auto* button = new QPushButton("Menu", root->view()->widget());
  button->setGeometry(0, 0, 100, 30);
  button->show();
  QWidget* surface = window->widget();
  EXPECT_EQ(surface->childAt(10, 20), button);

  auto sheet = make("sheet");
  root->present_view_controller(sheet, false);
  ASSERT_TRUE(wait_until([&] { return !sheet->is_being_presented(); }));
  ASSERT_EQ(sheet->view()->frame().y, 40);
  // What the pointer meets above the sheet is a dimmed cover, not the presenter's controls.
  QWidget* strip = surface->childAt(10, 20);
  ASSERT_NE(strip, nullptr);
  EXPECT_FALSE(root->view()->widget()->isAncestorOf(strip));
  EXPECT_EQ(strip->geometry(), surface->rect());
  EXPECT_TRUE(sheet->view()->widget()->isAncestorOf(surface->childAt(10, 60)));

  sheet->dismiss_view_controller(false);
  ASSERT_TRUE(wait_until([&] { return root->presented_view_controller() == nullptr; }));
  EXPECT_EQ(surface->childAt(10, 20), button);
}

TEST_F(WindowTest, ReplacingOrDroppingTheRootReleasesWhatItPresents) {
  auto sheet = make("sheet");
  bool completed = false;
  root->present_view_controller(sheet, false, [&] { completed = true; });
  ASSERT_TRUE(wait_until([&] { return completed; }));
  window->set_root_view_controller(make("other"));
  EXPECT_EQ(root->view()->widget()->parentWidget(), nullptr);
  EXPECT_EQ(sheet->view()->widget()->parentWidget(), nullptr);
  // The window goes before the screens it showed; each view still owns its widget.
  window.reset();
  EXPECT_NE(sheet->view()->widget(), nullptr);
}

TEST_F(WindowTest, FullScreenPresentationHidesThePresenterUntilDismissed) {
  auto cover = make("cover");
  cover->set_modal_presentation_style(ModalPresentationStyle::full_screen);
  bool presented = false;
  root->present_view_controller(cover, true, [&] { presented = true; });
  ASSERT_TRUE(wait_until([&] { return presented; }));
  EXPECT_LT(at(events, "root:viewWillDisappear"), at(events, "root:viewDidDisappear"));
  EXPECT_LT(at(events, "cover:viewDidAppear"), at(events, "root:viewDidDisappear"));
  EXPECT_FALSE(root->view()->widget()->isVisible());

  events->clear();
  bool dismissed = false;
  cover->dismiss_view_controller(true, [&] {
    events->push_back("completion");
    dismissed = true;
  });
  EXPECT_TRUE(cover->is_being_dismissed());
  ASSERT_TRUE(wait_until([&] { return dismissed; }));
  EXPECT_THAT(*events, ElementsAre("cover:viewWillDisappear", "root:viewWillAppear",
                                   "cover:viewDidDisappear", "root:viewDidAppear", "completion"));
  EXPECT_EQ(root->presented_view_controller(), nullptr);
  EXPECT_EQ(cover->presenting_view_controller(), nullptr);
  EXPECT_EQ(cover->window(), nullptr);
  EXPECT_TRUE(root->view()->widget()->isVisible());
  EXPECT_FALSE(cover->view()->widget()->isVisible());
}

TEST_F(WindowTest, SecondPresentationFromTheSamePresenterIsRefusedButOverTheTopWorks) {
  test::LogCapture log;
  auto first = make("first");
  auto second = make("second");
  root->present_view_controller(first, false);
  bool refused_completion = false;
  root->present_view_controller(second, false, [&] { refused_completion = true; });
  EXPECT_EQ(root->presented_view_controller(), first);
  EXPECT_EQ(second->presenting_view_controller(), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("which is already presenting")));

  bool over_the_top = false;
  first->present_view_controller(second, false, [&] { over_the_top = true; });
  ASSERT_TRUE(wait_until([&] { return over_the_top; }));
  EXPECT_EQ(window->top_view_controller(), second);
  EXPECT_FALSE(refused_completion);
}

TEST_F(WindowTest, PresentingFromAControllerOutsideTheWindowIsRefused) {
  test::LogCapture log;
  auto stray = make("stray");
  auto other = make("other");
  stray->present_view_controller(other, false);
  EXPECT_EQ(stray->presented_view_controller(), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("not in the window hierarchy")));
}

TEST_F(WindowTest, DismissingAPresenterTakesAwayEverythingAboveIt) {
  auto a = make("a");
  auto b = make("b");
  root->present_view_controller(a, false);
  a->present_view_controller(b, false);
  ASSERT_TRUE(wait_until([&] { return seen("b:viewDidAppear"); }));
  events->clear();

  bool dismissed = false;
  root->dismiss_view_controller(true, [&] { dismissed = true; });
  ASSERT_TRUE(wait_until([&] { return dismissed; }));
  EXPECT_TRUE(seen("a:viewDidDisappear"));
  EXPECT_TRUE(seen("b:viewDidDisappear"));
  EXPECT_EQ(root->presented_view_controller(), nullptr);
  EXPECT_EQ(a->presented_view_controller(), nullptr);
  EXPECT_EQ(window->top_view_controller(), root);
}

TEST_F(WindowTest, DismissWithoutAnimationLetsTheCallerPresentAgainAtOnce) {
  auto first = make("first");
  root->present_view_controller(first, false);
  ASSERT_TRUE(wait_until([&] { return seen("first:viewDidAppear"); }));

  bool dismiss_completed = false;
  first->dismiss_view_controller(false, [&] { dismiss_completed = true; });
  EXPECT_EQ(root->presented_view_controller(), nullptr);
  EXPECT_FALSE(dismiss_completed);  // completions always come later

  auto next = make("next");
  root->present_view_controller(next, true);
  EXPECT_EQ(root->presented_view_controller(), next);
  ASSERT_TRUE(wait_until([&] { return dismiss_completed && seen("next:viewDidAppear"); }));
}

TEST_F(WindowTest, DismissAskedDuringThePresentationHappensWhenItEnds) {
  auto sheet = make("sheet");
  bool presented = false;
  bool dismissed = false;
  root->present_view_controller(sheet, true, [&] { presented = true; });
  root->dismiss_view_controller(true, [&] { dismissed = true; });
  ASSERT_TRUE(wait_until([&] { return dismissed; }));
  EXPECT_TRUE(presented);
  EXPECT_LT(at(events, "sheet:viewDidAppear"), at(events, "sheet:viewWillDisappear"));
  EXPECT_EQ(root->presented_view_controller(), nullptr);
}

TEST_F(WindowTest, DismissWithNothingPresentedStillRunsTheCompletion) {
  bool completed = false;
  root->dismiss_view_controller(true, [&] { completed = true; });
  ASSERT_TRUE(wait_until([&] { return completed; }));
  EXPECT_TRUE(events->empty());
}

}  // namespace
}  // namespace pavonar::ui

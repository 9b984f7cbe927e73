#include <gtest/gtest.h>

#include <chrono>

#include "platform/ui/toast.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using test::wait_until;
using testing::WindowTest;

TEST_F(WindowTest, ToastShowsItsMessageAtTheBottomForItsTimeThenGoes) {
  auto view = root->view();
  auto started = std::chrono::steady_clock::now();
  auto toast = show_toast(view, "Roku developer channel enabled", 0.2, ToastPosition::bottom);
  auto shown = ToastView::shown_over(*view);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->message(), "Roku developer channel enabled");
  EXPECT_EQ(shown[0]->duration(), 0.2);
  // Inside the view, in its lower half.
  Rect frame = toast->frame();
  EXPECT_GT(frame.y, view->frame().height / 2);
  EXPECT_LE(frame.y + frame.height, view->frame().height);
  EXPECT_GE(frame.x, 0);
  EXPECT_LE(frame.x + frame.width, view->frame().width);

  ASSERT_TRUE(wait_until([&] { return ToastView::shown_over(*view).empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace pavonar::ui

/*
 * Shows the introduction over the main screen and follows it through taps, the Return key and
 * swipes, comparing page, button title and the hooks called. Platform level, Mac switch and region
 * come from environment variables, set before the introduction is shown because they decide its
 * slides and first title. In the table-driven test each flow is a list of steps, and hook calls
 * are collected as strings in one growing list. The other tests check one property each: the
 * remembered flag, the privacy slide, a new width, the drawn background and the orientations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QWidget>

#include "app/intro_view_controller.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "screen_fixture.h"
#include "support/accessibility_qt.h"
#include "support/scoped_env.h"

namespace pavonar::app {
namespace {

using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using testing::ScreenTest;
using test::ScopedEnv;

// One action and the state expected after it. The calls are cumulative, so a step that triggers no
// hook repeats the list of the step before.
struct Step {
  const char* action;  // "tap", "enter" (the key, wherever the focus is), "swipe back", "swipe on"
  std::string title;   // the button's title afterwards
  unsigned long page;
  std::vector<std::string> calls;  // the main screen's hooks so far
  // When set, the introduction must be gone, and title and page are not compared.
  bool closed = false;
};

struct Flow {
  const char* title;
  const char* level;   // PAVONAR_PLATFORM_LEVEL
  const char* on_mac;  // PAVONAR_ON_MAC
  const char* locale;  // LC_ALL: de_DE is in the European list, en_US is not
  size_t slides;
  std::string first_title;
  bool swipe_first;  // whether paging by swipe is on before the first tap
  std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup and prints the title for a parameter instead of its raw
// bytes.
void PrintTo(const Flow& flow, std::ostream* os) { *os << flow.title; }

class IntroFlow : public ScreenTest, public ::testing::WithParamInterface<Flow> {
 protected:
  // The hooks keep a reference to the caller's vector, which must therefore outlive them. The
  // result is null when the introduction was not shown, and the caller asserts on that.
  std::shared_ptr<IntroViewController> show(std::vector<std::string>& calls) {
    IntroHooks hooks;
    hooks.startDiscovery = [&calls] { calls.push_back("discovery"); };
    // The argument becomes part of the text, so comparing the list checks the order of the hooks
    // and the flag together.
    hooks.checkWithFirstRun = [&calls](bool first) { calls.push_back(first ? "check first run" : "check"); };
    auto intro = showIntro(main, hooks);
    if (intro) presented<IntroViewController>();
    return intro;
  }
};

TEST_P(IntroFlow, ButtonAndPagingFollowThePlatformAndRegion) {
  const Flow& flow = GetParam();
  // In force until the test ends, so later steps see the same platform and region as the first.
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", flow.level), mac("PAVONAR_ON_MAC", flow.on_mac),
      locale("LC_ALL", flow.locale);
  std::vector<std::string> calls;
  auto intro = show(calls);
  ASSERT_TRUE(intro);
  intro->view()->layout_if_needed();
  EXPECT_EQ(intro->numberOfPages(), flow.slides);
  EXPECT_EQ(intro->scrollView()->subviews().size(), flow.slides);
  EXPECT_EQ(intro->button()->title(), flow.first_title);
  EXPECT_EQ(intro->scrollView()->is_scroll_enabled(), flow.swipe_first);
  // The screen's one button has the focus as soon as it shows.
  EXPECT_EQ(window->widget()->focusWidget(), intro->button()->widget());

  for (const Step& step : flow.steps) {
    SCOPED_TRACE(step.action);
    std::string action = step.action;
    if (action == "tap") {
      // As a screen reader presses it: by its name.
      auto* button = test::find_accessible(window->widget(), intro->button()->title(), QAccessible::Button);
      ASSERT_TRUE(test::press_accessible(button));
    }
    if (action == "enter") {
      // The key goes to whatever has the focus, not to the button by name, so a step passes only
      // if the button kept the focus when its title changed.
      QWidget* focus = window->widget()->focusWidget();
      ASSERT_NE(focus, nullptr);
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
      // sendEvent delivers at once and does not take ownership, so events on the stack are fine
      // here; posted events would have to be on the heap.
      QApplication::sendEvent(focus, &press);
      QApplication::sendEvent(focus, &release);
    }
    if (action == "swipe back") intro->scrollView()->page_by(-1);
    if (action == "swipe on") intro->scrollView()->page_by(1);
    if (step.closed) {
      ASSERT_TRUE(nothing_presented());
      // The closing hook may come after the introduction has left the screen, so the number of
      // calls is awaited before the list is compared.
      ASSERT_TRUE(test::wait_until([&] { return calls.size() == step.calls.size(); }));
    } else {
      // The wait's result is ignored on purpose: if it runs out, the checks below say whether page
      // or title is wrong.
      test::wait_until([&] { return intro->currentPage() == step.page && intro->button()->title() == step.title; });
      EXPECT_EQ(intro->currentPage(), step.page);
      EXPECT_EQ(intro->button()->title(), step.title);
      EXPECT_EQ(main->presented_view_controller(), intro);
    }
    EXPECT_THAT(calls, ElementsAreArray(step.calls));
  }
}

// The order depends on the slides. With the welcome slide alone the check comes before discovery;
// with a privacy slide discovery comes first.
const std::vector<std::string> kSetupW = {"check first run", "discovery"};
const std::vector<std::string> kSetupWP = {"discovery", "check first run"};

INSTANTIATE_TEST_SUITE_P(
    Platforms, IntroFlow,
    ::testing::Values(
        Flow{"permission platform, welcome only", "17", "0", "en_US.UTF-8", 1, "Setup", false,
             {{"enter", "Close", 0, kSetupW}, {"enter", "", 0, {"check first run", "discovery", "check"}, true}}},
        Flow{"permission platform, welcome and privacy", "17", "0", "de_DE.UTF-8", 2, "Setup", false,
             {{"tap", "Next", 0, kSetupWP},
              {"tap", "I agree", 1, kSetupWP},
              {"swipe back", "Next", 0, kSetupWP},
              {"swipe on", "I agree", 1, kSetupWP},
              {"tap", "", 0, {"discovery", "check first run", "check"}, true}}},
        Flow{"older platform, welcome only", "13", "0", "en_US.UTF-8", 1, "Close", true,
             {{"tap", "", 0, {}, true}}},
        Flow{"on a Mac, welcome and privacy", "17", "1", "de_DE.UTF-8", 2, "Next", true,
             {{"tap", "I agree", 1, {}}, {"tap", "", 0, {"check"}, true}}}));

using IntroScreen = ScreenTest;

TEST_F(IntroScreen, IsShownOnceAndRemembersItAsSoonAsItIsOnScreen) {
  auto defaults = foundation::UserDefaults::standard();
  EXPECT_FALSE(defaults->bool_for_key(common::kShowIntroDone));
  auto intro = showIntro(main, {});
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->modal_presentation_style(), ui::ModalPresentationStyle::full_screen);
  // A weak reference, hence lock(): the introduction does not keep the main screen alive.
  EXPECT_EQ(intro->viewController.lock(), main);
  ASSERT_TRUE(test::wait_until([&] { return defaults->bool_for_key(common::kShowIntroDone); }));
  EXPECT_EQ(presented<IntroViewController>(), intro);
  // The flag alone decides: the first introduction is still on the screen and no button was
  // tapped, yet a second one is refused.
  EXPECT_FALSE(showIntro(main, {}));
}

TEST_F(IntroScreen, PrivacySlideEndsWithThePolicyAddressAndCanBeSelected) {
  // A European region other than the German one also brings the privacy slide. It has to be set
  // before showIntro.
  ScopedEnv locale("LC_ALL", "fr_FR.UTF-8");
  auto intro = showIntro(main, {});
  ASSERT_TRUE(presented<IntroViewController>());
  auto slides = intro->scrollView()->subviews();
  ASSERT_EQ(slides.size(), 2u);
  auto privacy = std::dynamic_pointer_cast<IntroView>(slides[1]);
  ASSERT_TRUE(privacy);
  EXPECT_EQ(privacy->titleTextView->text(), "Privacy");
  EXPECT_THAT(privacy->detailTextView->text(), EndsWith("privacy policy:\n\n" + web_addresses().privacy_policy));
  EXPECT_TRUE(privacy->detailTextView->is_selectable());
  auto welcome = std::dynamic_pointer_cast<IntroView>(slides[0]);
  EXPECT_EQ(welcome->imageView->image_name(), "Logo");
  EXPECT_FALSE(welcome->detailTextView->is_selectable());
}

TEST_F(IntroScreen, LaysItsPagesOutAgainAtANewWidth) {
  // At level 13 the first tap turns the page. At 17 it would run the setup and stay on page 0, so
  // the wait below would fail.
  ScopedEnv locale("LC_ALL", "de_DE.UTF-8"), level("PAVONAR_PLATFORM_LEVEL", "13");
  auto intro = showIntro(main, {});
  ASSERT_TRUE(presented<IntroViewController>());
  ASSERT_TRUE(intro->button()->tap());
  ASSERT_TRUE(test::wait_until([&] { return intro->currentPage() == 1; }));
  // Two pages of 700 make a content width of 1400, and the second page starts at 700. The offset
  // has to move there too: kept from the old width, it would no longer match the start of the page
  // being read.
  window->resize({700, 500});
  ASSERT_TRUE(test::wait_until([&] { return intro->scrollView()->frame().width == 700; }));
  intro->view()->layout_if_needed();
  EXPECT_EQ(intro->scrollView()->content_size().width, 1400);
  EXPECT_EQ(intro->scrollView()->subviews()[1]->frame().x, 700);
  EXPECT_EQ(intro->scrollView()->content_offset().x, 700);
  EXPECT_EQ(intro->currentPage(), 1u);
}

// Drawn as a person sees it: the fills of the scrolling parts are the slides' own.
TEST_F(IntroScreen, IsWhiteWhereItsSlidesAreWhite) {
  auto intro = showIntro(main, {});
  ASSERT_TRUE(presented<IntroViewController>());
  QImage shot = window->widget()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The margin beside the text, high on the slide, low on it, and beside the button.
  double w = shot.width(), h = shot.height();
  for (QPointF at : {QPointF(4, 4), QPointF(4, h * 0.6), QPointF(4, h * 0.8), QPointF(4, h - 10)})
    EXPECT_EQ(QColor(shot.pixel(at.toPoint())).name(), "#ffffff") << at.x() << "," << at.y() << " of " << w << "x" << h;
}

TEST(IntroOrientation, PortraitOnAPhoneEveryOrientationOnAPad) {
  IntroViewController intro;
  // One controller answers for all three idioms, so the variable is read at each call and not
  // stored at construction. The casts give the pairs one type, which the braced list needs.
  for (auto [idiom, mask] : {std::pair{"phone", unsigned(ui::kInterfaceOrientationMaskPortrait)},
                             std::pair{"unspecified", unsigned(ui::kInterfaceOrientationMaskPortrait)},
                             std::pair{"pad", unsigned(ui::kInterfaceOrientationMaskAll)}}) {
    ScopedEnv env("PAVONAR_IDIOM", idiom);
    EXPECT_EQ(intro.supportedInterfaceOrientations(), mask) << idiom;
  }
  EXPECT_FALSE(intro.shouldAutorotate());
}

}  // namespace
}  // namespace pavonar::app

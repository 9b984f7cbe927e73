#pragma once
// The first-run introduction: one or two slides side by side in a pager (a welcome slide and,
// for users in the European list, a privacy slide) with one button below them. Where the
// platform asks for the local-network permission, its first step is "Setup", which starts
// discovery and the permission check while the slide explains why. Closing it checks the
// permission once more.
//
// The main screen shows it once: showIntro presents it full screen while the standard
// setting common::kShowIntroDone is NO and sets that YES as soon as it is on screen.

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/appearance.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

namespace pavonar::ui {
class Storyboard;
}

namespace pavonar::app {

// The scene in the main storyboard.
inline constexpr const char* kIntroSceneIdentifier = "IntroViewControllerId";

// What the introduction asks of the main screen.
struct IntroHooks {
  // Starts device discovery.
  std::function<void()> startDiscovery;
  // Runs the local-network permission check (first run: the Setup step).
  std::function<void(bool firstRun)> checkWithFirstRun;
};

// One slide: a title, a detail text and an image, over the room the button leaves. The text
// wraps at the slide's width; a slide too low for it scrolls.
class IntroView : public ui::View {
 public:
  IntroView();
  void layoutSubviews() override;

  // The part of the slide that scrolls.
  std::shared_ptr<ui::ScrollView> body;

  std::shared_ptr<ui::Label> titleTextView;
  std::shared_ptr<ui::Label> detailTextView;
  std::shared_ptr<ui::ImageView> imageView;
};

class IntroViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  // The main screen; weak.
  std::weak_ptr<ui::ViewController> viewController;
  void setHooks(IntroHooks hooks) { hooks_ = std::move(hooks); }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override { return false; }

  std::vector<std::shared_ptr<IntroView>> createSlides();
  void setupSlideScrollView(const std::vector<std::shared_ptr<IntroView>>& slides);
  void updateScrollView();
  void setupTheme();

  // The button's action.
  void buttonClicked();
  void scrollViewDidScroll(ui::ScrollView& scrollView) override;

  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::Button>& button() const { return button_; }
  unsigned long numberOfPages() const { return _numberOfPages; }
  unsigned long currentPage() const { return _currentPage; }
  bool setupDone() const { return _setupDone; }

 private:
  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::Button> button_;
  unsigned long _numberOfPages = 0;
  unsigned long _currentPage = 0;
  bool _setupDone = false;
  std::optional<ui::Color> _color;
  double laidOutWidth_ = 0;
  bool relayingOut_ = false;
  IntroHooks hooks_;
};

// Presents the introduction over `mainScreen` when it has not been shown before. Returns it,
// or nullptr when it was shown before.
std::shared_ptr<IntroViewController> showIntro(const std::shared_ptr<ui::ViewController>& mainScreen,
                                               IntroHooks hooks);

// Adds the introduction's scene to the main storyboard and its slides' nibs ("Intro",
// "Privacy").
void addIntroScene(ui::Storyboard& storyboard);

}  // namespace pavonar::app

#pragma once
// A view controller: owns one view tree, is told when it loads, appears, disappears and is
// laid out, and presents other controllers modally over itself. All on the main thread.
//
// Presentation follows the phone's rules: one presented controller per presenter (a second
// present is refused with a log line and its completion never runs); dismissing a presenter
// dismisses everything it presents; dismissing a presented controller asks its presenter.
// Completions of present and dismiss always run later on the main queue.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/responder.h"
#include "platform/ui/view.h"

namespace pavonar::ui {

class Button;
class NavigationController;
class Storyboard;
class StoryboardSegue;
class Window;

// What a controller shows in a navigation bar while it is the top one: a title (its own
// title when empty) and buttons at the bar's ends.
struct NavigationItem {
  std::string title;
  std::shared_ptr<Button> left_bar_button;
  std::shared_ptr<Button> right_bar_button;
  // A view of its own at the right end in place of a button (an activity indicator).
  std::shared_ptr<View> right_bar_view;
};

enum class ModalPresentationStyle {
  automatic,         // a sheet: the presenter stays visible above and behind it
  full_screen,       // covers the window; the presenter disappears meanwhile
  over_full_screen,  // covers the window; the presenter stays (alerts)
};

// Interface orientations a controller supports (a bit mask).
enum InterfaceOrientationMask : unsigned {
  kInterfaceOrientationMaskPortrait = 1u << 1,
  kInterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
  kInterfaceOrientationMaskLandscapeRight = 1u << 3,
  kInterfaceOrientationMaskLandscapeLeft = 1u << 4,
  kInterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4),
  kInterfaceOrientationMaskAll = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4),
  kInterfaceOrientationMaskAllButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};

class ViewController : public Responder {
 public:
  using Completion = std::function<void()>;

  ViewController();
  ~ViewController() override;

  // The view, loaded on first use: loadView, then viewDidLoad.
  std::shared_ptr<View> view();
  bool is_view_loaded() const { return view_ != nullptr; }

  // Hooks for subclasses; the base versions do nothing unless said otherwise.
  // Makes the view; the base makes a plain view. An override calls set_view.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Called once a storyboard has made this controller.
  virtual void awakeFromNib() {}
  // Called before a segue from this controller performs.
  virtual void prepareForSegue(const std::shared_ptr<StoryboardSegue>& segue,
                               const ResponderPtr& sender) {
    (void)segue, (void)sender;
  }
  virtual unsigned supportedInterfaceOrientations() const {
    return kInterfaceOrientationMaskAllButUpsideDown;
  }
  virtual bool shouldAutorotate() const { return true; }

  // Presents `controller` over this one (in this controller's window).
  void present_view_controller(const std::shared_ptr<ViewController>& controller, bool animated,
                               Completion completion = nullptr);
  // Dismisses what this controller presents or, when it presents nothing, this controller
  // itself. With nothing to dismiss only the completion runs.
  void dismiss_view_controller(bool animated, Completion completion = nullptr);
  std::shared_ptr<ViewController> presented_view_controller() const { return presented_; }
  std::shared_ptr<ViewController> presenting_view_controller() const { return presenting_.lock(); }
  bool is_being_presented() const { return being_presented_; }
  bool is_being_dismissed() const { return being_dismissed_; }

  ModalPresentationStyle modal_presentation_style() const { return modal_presentation_style_; }
  void set_modal_presentation_style(ModalPresentationStyle style) { modal_presentation_style_ = style; }

  // The window that shows this controller (as its root, presented in it, or inside a
  // container controller that is), or nullptr.
  std::shared_ptr<Window> window() const;

  // The container controller (a navigation controller) that holds this one, or nullptr.
  std::shared_ptr<ViewController> parent_view_controller() const { return parent_.lock(); }
  std::shared_ptr<NavigationController> navigation_controller() const;
  NavigationItem& navigation_item() { return navigation_item_; }

  // The storyboard that made this controller, and the identifier of its scene there.
  std::shared_ptr<Storyboard> storyboard() const { return storyboard_; }
  const std::string& scene_identifier() const { return scene_identifier_; }
  // Runs the storyboard segue of this controller's scene: prepareForSegue, then the segue's
  // perform. An identifier that the scene does not have throws std::invalid_argument.
  void perform_segue(const std::string& identifier, const ResponderPtr& sender);

  const std::string& title() const { return title_; }
  virtual void set_title(std::string title);

 protected:
  // For loadView overrides: the controller's view.
  void set_view(std::shared_ptr<View> view);

 private:
  friend class Window;
  friend class Storyboard;
  friend class NavigationController;

  std::shared_ptr<ViewController> self();
  void finish_dismissal(const std::vector<std::shared_ptr<ViewController>>& chain,
                        bool presenter_covered, bool animated);

  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::weak_ptr<Window> window_;
  ModalPresentationStyle modal_presentation_style_ = ModalPresentationStyle::automatic;
  bool being_presented_ = false;
  bool being_dismissed_ = false;
  std::function<void()> dismissal_after_presentation_;
  std::shared_ptr<Storyboard> storyboard_;
  std::string scene_identifier_;
  std::string title_;
  std::weak_ptr<ViewController> parent_;
  NavigationItem navigation_item_;
};

using ViewControllerPtr = std::shared_ptr<ViewController>;

// The class name of an object, for log lines ("pavonar::ui::AlertController").
std::string class_name_of(const Responder& object);

}  // namespace pavonar::ui

#include "app/intro_view_controller.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

#include "app/app_delegate.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/nib.h"
#include "platform/ui/storyboard.h"

namespace pavonar::app {
namespace {

// The button as the scene draws it before any rule sets its title.
constexpr ui::Color kButtonColor{0.36, 0.20, 0.62, 1};
constexpr const char* kButtonInitialTitle = "Next";
constexpr double kButtonWidth = 220, kButtonHeight = 48, kButtonBottomMargin = 32;
// Room the slides leave free for the button.
constexpr double kSlideBottomMargin = kButtonHeight + 2 * kButtonBottomMargin;

std::shared_ptr<AppDelegate> appDelegate() {
  if (ui::Application::exists())
    if (auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate())) return delegate;
  // Tests show the introduction without launching the app; the facts read the same.
  static auto standIn = std::make_shared<AppDelegate>();
  return standIn;
}

// "iOS 14 and later": where the platform asks for the local-network permission.
bool permissionPlatform() { return device::platform_at_least(14); }

void registerSlideNibs() {
  if (!ui::nib_exists("Intro")) ui::register_nib("Intro", ui::nib_of<IntroView>());
  if (!ui::nib_exists("Privacy")) ui::register_nib("Privacy", ui::nib_of<IntroView>());
}

std::shared_ptr<IntroView> loadSlide(const char* nib, ui::Responder* owner) {
  registerSlideNibs();
  auto views = ui::load_nib(nib, owner);
  return views.empty() ? nullptr : std::dynamic_pointer_cast<IntroView>(views.front());
}

}  // namespace

IntroView::IntroView()
    : body(std::make_shared<ui::ScrollView>()), titleTextView(std::make_shared<ui::Label>()),
      detailTextView(std::make_shared<ui::Label>()), imageView(std::make_shared<ui::ImageView>()) {
  set_background_color(ui::Color::white());
  body->set_background_color(ui::Color::white());
  titleTextView->set_font(ui::Font::bold_system(28));
  titleTextView->set_text_alignment(ui::TextAlignment::center);
  detailTextView->set_number_of_lines(0);
  detailTextView->set_text_alignment(ui::TextAlignment::center);
  detailTextView->set_font(ui::Font::system(16));
  add_subview(body);
  body->add_subview(imageView);
  body->add_subview(titleTextView);
  body->add_subview(detailTextView);
}

void IntroView::layoutSubviews() {
  ui::Rect b = bounds();
  double room = std::max(0.0, b.height - kSlideBottomMargin);
  body->set_frame({0, 0, b.width, room});
  double margin = 24;
  double side = std::max(0.0, std::min({b.width * 0.4, b.height * 0.3, 240.0}));
  double top = b.height * 0.08;
  double titleY = top + side + 16;
  // The title's line at its font (taller at a larger scale or font).
  double titleHeight = std::max(40.0, double(titleTextView->widget()->sizeHint().height()));
  double detailY = titleY + titleHeight + 8;
  // The detail's height at a width; a scroll bar takes its width when the text needs it.
  auto detailHeight = [this](double width) {
    return double(detailTextView->widget()->heightForWidth(int(std::max(1.0, width))));
  };
  double width = b.width;
  double needed = detailY + detailHeight(width - 2 * margin) + margin;
  if (needed > room) {
    width = std::max(0.0, b.width - ui::ScrollView::scroll_bar_width());
    needed = detailY + detailHeight(width - 2 * margin) + margin;
  }
  double textWidth = std::max(0.0, width - 2 * margin);
  imageView->set_frame({(width - side) / 2, top, side, side});
  titleTextView->set_frame({margin, titleY, textWidth, titleHeight});
  double contentHeight = std::max(room, needed);
  detailTextView->set_frame({margin, detailY, textWidth, std::max(0.0, contentHeight - margin - detailY)});
  body->set_content_size({width, contentHeight});
  // Only a slide that scrolls is a stop for Tab (its arrows move the text).
  body->widget()->setFocusPolicy(needed > room ? Qt::StrongFocus : Qt::NoFocus);
}

void IntroViewController::loadView() {
  auto root = std::make_shared<ui::View>();
  scrollView_ = std::make_shared<ui::ScrollView>();
  scrollView_->set_paging_enabled(true);
  scrollView_->set_accessibility_label("Introduction");
  scrollView_->set_background_color(ui::Color::white());
  button_ = std::make_shared<ui::Button>(kButtonInitialTitle);
  button_->set_background_color(kButtonColor);
  button_->set_title_color(ui::Color::white());
  button_->set_corner_radius(10);
  // The one button is the screen's main action: the focus starts on it, so Enter works at once.
  button_->set_default_action(true);
  button_->add_action([weak = std::weak_ptr<IntroViewController>(shared_as<IntroViewController>())](
                          const ui::ButtonPtr&) {
    if (auto self = weak.lock()) self->buttonClicked();
  });
  root->add_subview(scrollView_);
  root->add_subview(button_);
  set_view(root);
}

void IntroViewController::viewDidLoad() {
  auto slides = createSlides();
  setupSlideScrollView(slides);
  _numberOfPages = slides.size();
  setupTheme();
  scrollView_->set_delegate(std::static_pointer_cast<ui::ScrollViewDelegate>(shared_as<IntroViewController>()));
}

std::vector<std::shared_ptr<IntroView>> IntroViewController::createSlides() {
  auto delegate = appDelegate();
  std::vector<std::shared_ptr<IntroView>> slides;
  auto intro = loadSlide("Intro", this);
  auto privacy = loadSlide("Privacy", this);

  intro->titleTextView->set_text("Pavonar+");
  intro->titleTextView->set_selectable(false);
  const char* welcome = "Welcome to Pavonar+ for Roku. Please watch the video tutorials or visit the FAQ for help.";
  if (delegate->isiOSAppOnMac())
    intro->detailTextView->set_text(welcome);
  else if (permissionPlatform())
    intro->detailTextView->set_text("Please click 'Setup' to connect to your Roku on your local network.");
  else
    intro->detailTextView->set_text(welcome);
  intro->detailTextView->set_selectable(false);
  intro->imageView->set_image("Logo");
  intro->imageView->set_accessibility_label("Pavonar+ logo");
  slides.push_back(intro);

  if (delegate->isEEA()) {
    privacy->titleTextView->set_text("Privacy");
    privacy->detailTextView->set_text(
        "This app automatically sends anonymized diagnostic and usage data to help the developers to improve the app. "
        "You can opt-out from sending analytics data at any time in the Settings menu.\n\nBy using the app you also "
        "agree to our privacy policy:\n\n" +
        web_addresses().privacy_policy);
    privacy->detailTextView->set_selectable(true);
    slides.push_back(privacy);
  }
  return slides;
}

void IntroViewController::setupSlideScrollView(const std::vector<std::shared_ptr<IntroView>>& slides) {
  ui::Rect frame = view()->frame();
  double w = frame.width, h = frame.height;
  scrollView_->set_frame({0, 0, w, h});
  scrollView_->set_content_size({w * double(slides.size()), h});
  for (size_t i = 0; i < slides.size(); ++i) {
    slides[i]->set_frame({w * double(i), 0, w, h});
    scrollView_->add_subview(slides[i]);
  }
}

void IntroViewController::updateScrollView() {
  ui::Rect frame = view()->frame();
  double w = frame.width, h = frame.height;
  const auto& slides = scrollView_->subviews();
  // The content grows first, so a narrower frame never clamps the offset onto another page;
  // offsets seen meanwhile are not page changes.
  unsigned long page = _currentPage;
  relayingOut_ = true;
  scrollView_->set_content_size({w * double(slides.size()), h});
  for (size_t i = 0; i < slides.size(); ++i) slides[i]->set_frame({w * double(i), 0, w, h});
  scrollView_->set_frame({0, 0, w, h});
  if (w != laidOutWidth_) scrollView_->set_content_offset({w * double(page), 0});
  relayingOut_ = false;
  laidOutWidth_ = w;
}

void IntroViewController::setupTheme() {
  view()->set_background_color(ui::Color::white());
  _color = button_->background_color();
}

void IntroViewController::viewDidLayoutSubviews() {
  updateScrollView();
  ui::Rect frame = view()->frame();
  button_->set_frame({(frame.width - kButtonWidth) / 2, frame.height - kButtonBottomMargin - kButtonHeight,
                      kButtonWidth, kButtonHeight});

  auto delegate = appDelegate();
  bool onMac = delegate->isiOSAppOnMac();
  if (onMac || !permissionPlatform()) {
    if (!delegate->isEEA()) button_->set_title("Close");
  } else if (!_setupDone) {
    button_->set_title("Setup");
    scrollView_->set_scroll_enabled(false);
  }
  view()->layout_if_needed();
}

unsigned IntroViewController::supportedInterfaceOrientations() const {
  return device::idiom() == device::Idiom::pad ? ui::kInterfaceOrientationMaskAll
                                               : ui::kInterfaceOrientationMaskPortrait;
}

void IntroViewController::buttonClicked() {
  auto delegate = appDelegate();
  if (permissionPlatform() && !delegate->isiOSAppOnMac() && _currentPage == 0 && !_setupDone) {
    _setupDone = true;
    scrollView_->set_scroll_enabled(true);
    if (delegate->isEEA()) {
      if (hooks_.startDiscovery) hooks_.startDiscovery();
      if (hooks_.checkWithFirstRun) hooks_.checkWithFirstRun(true);
      button_->set_title("Next");
    } else {
      if (hooks_.checkWithFirstRun) hooks_.checkWithFirstRun(true);
      if (hooks_.startDiscovery) hooks_.startDiscovery();
      button_->set_title("Close");
    }
    return;
  }
  if (_numberOfPages == 0 || _currentPage >= _numberOfPages - 1) {
    dismiss_view_controller(true, [check = hooks_.checkWithFirstRun] {
      if (permissionPlatform() && check) check(false);
    });
    return;
  }
  ui::Rect frame = scrollView_->frame();
  scrollView_->scroll_rect_to_visible({frame.width * double(_currentPage + 1), 0, frame.width, frame.height}, true);
}

void IntroViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
  if (relayingOut_) return;
  double width = view()->frame().width;
  if (width <= 0) return;
  double page = std::round(scrollView.content_offset().x / width);
  if (page < 0) page = 0;
  auto index = static_cast<unsigned long>(page);
  if (index == _currentPage) return;
  _currentPage = index;
  button_->set_background_color(_color);
  button_->set_title_color(ui::Color::white());
  if (_numberOfPages > 0 && _currentPage >= _numberOfPages - 1)
    button_->set_title(appDelegate()->isEEA() ? "I agree" : "Close");
  else
    button_->set_title("Next");
}

std::shared_ptr<IntroViewController> showIntro(const std::shared_ptr<ui::ViewController>& mainScreen,
                                               IntroHooks hooks) {
  if (!mainScreen || foundation::UserDefaults::standard()->bool_for_key(common::kShowIntroDone)) return nullptr;
  auto storyboard = mainScreen->storyboard();
  auto intro = std::dynamic_pointer_cast<IntroViewController>(
      storyboard ? storyboard->instantiate_view_controller(kIntroSceneIdentifier)
                 : std::make_shared<IntroViewController>());
  if (!intro) return nullptr;
  intro->viewController = mainScreen;
  intro->setHooks(std::move(hooks));
  intro->set_modal_presentation_style(ui::ModalPresentationStyle::full_screen);
  mainScreen->present_view_controller(intro, true, [] {
    auto defaults = foundation::UserDefaults::standard();
    defaults->set_bool(common::kShowIntroDone, true);
    defaults->synchronize();
  });
  return intro;
}

void addIntroScene(ui::Storyboard& storyboard) {
  registerSlideNibs();
  storyboard.add_scene(kIntroSceneIdentifier, [] { return std::make_shared<IntroViewController>(); });
}

}  // namespace pavonar::app

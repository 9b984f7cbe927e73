#include "app/about_view_controller.h"

#include <QWidget>

#include "app/app_info.h"
#include "common/shared_settings.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/tap_gesture_recognizer.h"
#include "platform/ui/toast.h"

namespace pavonar::app {
namespace {

// The screen is dark, so the version reads white until the developer channel is switched on.
constexpr ui::Color kBackground{0.06, 0.16, 0.36, 1};
constexpr const char* kDeveloperChannelOn = "Roku developer channel enabled";

}  // namespace

void AboutViewController::loadView() {
  set_title("About");
  auto column = std::make_shared<ui::StackView>();
  column->set_background_color(kBackground);
  column->set_layout_margins(24, 24, 24, 24);
  column->set_spacing(12);
  auto logo = std::make_shared<ui::ImageView>("Logo");
  logo->set_accessibility_label("Pavonar+ logo");
  logo->widget()->setMinimumSize(96, 96);
  auto name = std::make_shared<ui::Label>(kDisplayName);
  name->set_font(ui::Font::bold_system(22));
  name->set_text_color(ui::Color::white());
  name->set_text_alignment(ui::TextAlignment::center);
  versionLabel = std::make_shared<ui::Label>();
  versionLabel->set_text_color(ui::Color::white());
  versionLabel->set_text_alignment(ui::TextAlignment::center);
  auto note = std::make_shared<ui::Label>("Mirrors this desktop's screen and sound to a Roku.");
  note->set_text_color(ui::Color::white());
  note->set_text_alignment(ui::TextAlignment::center);
  note->set_number_of_lines(0);
  column->add_stretch();
  column->add_arranged_subview(logo, 2);
  column->add_arranged_subview(name);
  column->add_arranged_subview(versionLabel);
  column->add_arranged_subview(note);
  column->add_stretch();
  // A window lower than the column scrolls it (Tab still reaches the version); messages show
  // over the whole screen.
  auto page = std::make_shared<ui::ScrollView>();
  page->set_background_color(kBackground);
  page->widget()->setFocusPolicy(Qt::NoFocus);
  page->set_document_view(column);
  auto screen = std::make_shared<ui::StackView>();
  screen->set_layout_margins(0, 0, 0, 0);
  screen->add_arranged_subview(page, 1);
  set_view(screen);
}

void AboutViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  bool dev = foundation::UserDefaults::suite(common::kSuiteName)->bool_for_key(common::kDev);
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  versionLabel->add_gesture_recognizer(std::make_shared<ui::TapGestureRecognizer>(
      [weak](ui::TapGestureRecognizer&) {
        if (auto self = std::static_pointer_cast<AboutViewController>(weak.lock())) self->toggleDevMode();
      },
      3));
  versionLabel->set_user_interaction_enabled(true);
  showDevMode(dev);
}

// Yellow for the eye; said in words for screen readers.
void AboutViewController::showDevMode(bool dev) {
  if (dev) versionLabel->set_text_color(ui::Color::yellow());
  versionLabel->set_accessibility_hint(dev ? kDeveloperChannelOn : "");
}

void AboutViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  versionLabel->set_text("v" + foundation::Bundle::short_version() + " Pro");
}

void AboutViewController::toggleDevMode() {
  auto suite = foundation::UserDefaults::suite(common::kSuiteName);
  bool dev = !suite->bool_for_key(common::kDev);
  suite->set_bool(common::kDev, dev);
  versionLabel->set_text_color(ui::Color::white());
  showDevMode(dev);
  ui::show_toast(view(), dev ? kDeveloperChannelOn : "Roku private channel enabled", 5,
                 ui::ToastPosition::bottom);
  suite->synchronize();
}

}  // namespace pavonar::app

// Every screen, alert and sheet of the app, with its longest real text, at a phone's width, a
// wide window, the smallest window and the size the window opens at on its screen: each text
// is drawn whole (or scrolls inside its dialog), nothing is wider than the window, and every
// control can be scrolled into view inside the window, which fits its screen. CTest runs it
// again at 200 % (QT_SCALE_FACTOR=2) and on screens of 1366 x 768 and 1920 x 1080 at 125 % and
// 200 % (an offscreen screen of that size).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QToolTip>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/about_view_controller.h"
#include "app/access_alert_texts.h"
#include "app/devices_view.h"
#include "app/intro_view_controller.h"
#include "app/main_storyboard.h"
#include "app/network_policy_alerts.h"
#include "app/not_found_view.h"
#include "app/ok_countdown.h"
#include "app/picker_view.h"
#include "app/qr_connection.h"
#include "app/receiver_qr_code.h"
#include "app/selection_alerts.h"
#include "app/settings_scenes.h"
#include "app/sibling_apps.h"
#include "app/support_actions.h"
#include "app/view_controller.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "discovery/connectable_device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/store_review.h"
#include "platform/ui/transition.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"
#include "support/accessibility_qt.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

using test::wait_until;

bool shown(QWidget* widget, QWidget* window) { return widget->isVisibleTo(window) && !widget->size().isEmpty(); }

// The scrolling parts that `widget` is shown in, innermost first.
std::vector<QScrollArea*> scroll_areas_around(QWidget* widget, QWidget* window) {
  std::vector<QScrollArea*> areas;
  for (QWidget* p = widget->parentWidget(); p && p != window; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p); area && area->viewport()->isAncestorOf(widget))
      areas.push_back(area);
  return areas;
}

QRect in_window(QWidget* widget, QWidget* window) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); }

// A pager's content is a whole number of its pages wide; the user turns them.
bool pages_of(QScrollArea* area, QWidget* content) {
  int page = area->viewport()->width();
  return area->widget() == content && page > 0 && content->width() % page == 0 && content->width() / page > 1;
}

// Whether the tooltip the label (or what holds it) shows holds `text`, as the mouse resting
// on it finds.
bool whole_in_tooltip(QLabel* label, const QString& text) {
  QPoint middle = label->rect().center();
  QHelpEvent rest(QEvent::ToolTip, middle, label->mapToGlobal(middle));
  QApplication::sendEvent(label, &rest);
  bool whole = QToolTip::isVisible() && QToolTip::text().contains(text);
  QToolTip::hideText();
  return whole;
}

// Scrolls every part that shows `widget` to it, as a person would, and tells whether it is
// then whole inside each of them and inside the window.
bool brought_into_view(QWidget* widget, QWidget* window) {
  auto areas = scroll_areas_around(widget, window);
  for (QScrollArea* area : areas) area->ensureWidgetVisible(widget, 0, 0);
  QRect rect = in_window(widget, window);
  for (QScrollArea* area : areas)
    if (!in_window(area->viewport(), window).contains(rect)) return false;
  return window->rect().contains(rect);
}

// What a person would miss in `layer`: texts that need more room than they have, buttons
// whose titles are cut, anything wider than the part that shows it, controls that cannot be
// scrolled into the window.
std::vector<std::string> problems_in(QWidget* layer, QWidget* window) {
  std::vector<std::string> problems;
  auto widgets = layer->findChildren<QWidget*>();
  widgets.prepend(layer);
  for (QWidget* w : widgets) {
    if (!shown(w, window)) continue;
    auto areas = scroll_areas_around(w, window);
    int room = areas.empty() ? window->width() : areas.front()->viewport()->width();
    if (w->width() > room && !(areas.size() && pages_of(areas.front(), w)))
      problems.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " \"" +
                         w->accessibleName().toStdString() + "\" is " + std::to_string(w->width()) +
                         " px wide, the part that shows it " + std::to_string(room));
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      const std::string text = label->text().toStdString();
      if (label->wordWrap()) {
        int needed = label->heightForWidth(label->width());
        if (needed > label->height())
          problems.push_back("\"" + text + "\" needs " + std::to_string(needed) + " px of height, has " +
                             std::to_string(label->height()));
      } else {
        QRect room = label->contentsRect();
        QFontMetrics metrics = label->fontMetrics();
        QStringList lines = label->text().split('\n');
        QSize needed(0, metrics.height() + int(lines.size() - 1) * metrics.lineSpacing());
        for (const QString& line : lines) needed.setWidth(std::max(needed.width(), metrics.horizontalAdvance(line)));
        if (needed.width() > room.width() || needed.height() > room.height())
          problems.push_back("\"" + text + "\" needs " + std::to_string(needed.width()) + "x" +
                             std::to_string(needed.height()) + ", has " + std::to_string(room.width()) + "x" +
                             std::to_string(room.height()));
        // Elided where its tooltip shows it whole (a name from the network), else cut.
        QString full = label->accessibleName();
        if (label->text().endsWith(QChar(0x2026)) && !full.isEmpty() && !full.endsWith(QChar(0x2026)) &&
            !whole_in_tooltip(label, full))
          problems.push_back("\"" + full.toStdString() + "\" is cut to \"" + text + "\"");
      }
    }
    bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w);
    if (!control || qobject_cast<QAbstractSlider*>(w->parentWidget())) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The title and its icon with a little padding; the style's least button width aside.
      QString title = button->text().replace("&&", "&");
      int needed = button->fontMetrics().horizontalAdvance(title) + 8 +
                   (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
      if (!title.isEmpty() && needed > button->contentsRect().width())
        problems.push_back("button \"" + title.toStdString() + "\" needs " + std::to_string(needed) + " px, has " +
                           std::to_string(button->contentsRect().width()));
    }
    if (!brought_into_view(w, window))
      problems.push_back(std::string(w->metaObject()->className()) + " \"" + w->accessibleName().toStdString() +
                         "\" cannot be scrolled into the window");
  }
  return problems;
}

discovery::ConnectableDevicePtr longNamedDevice() {
  auto description = discovery::ServiceDescription::descriptionWithAddress("192.168.100.200", std::string("uuid:long"));
  description->setFriendlyName(std::string("Living Room Streaming Stick of the Whole Family"));
  description->setModelName(std::string("Streaming Stick 4K Plus Special Edition"));
  description->setModelNumber(std::string("3821X-EU-2024"));
  return discovery::ConnectableDevice::connectableDeviceWithDescription(description);
}

struct Screens;
using Show = std::function<void(Screens&)>;

struct Case {
  const char* name;
  Show show;
};

// The sizes the window is tried at besides the phone's, a wide window and the smallest one:
// as it opens on its screen, and made as small as it lets itself be there.
constexpr ui::Size kOpened{0, 0}, kSmallestOnItsScreen{-1, -1};

// A main screen whose discovery finds the test's devices.
class ListedViewController : public ViewController {
 public:
  std::vector<discovery::ConnectableDevicePtr> devices;
  std::vector<discovery::ConnectableDevicePtr> compatibleDevices() const override { return devices; }
  void startDiscovery() override {}
};

// The main storyboard's root in a window of `size`, with the app's own web addresses.
struct Screens {
  Screens(ui::Size size) {
    foundation::UserDefaults::standard()->set_bool(common::kShowIntroDone, false);
    opener->install_scheme("mailto");
    storyboard = make_main_storyboard();
    storyboard->add_scene(kRootSceneIdentifier, [] { return std::make_shared<ListedViewController>(); });
    root = storyboard->instantiate_initial_view_controller();
    window = std::make_shared<ui::Window>();
    if (size.width > 0) window->resize(size);
    QWidget* surface = window->widget();
    if (size == kSmallestOnItsScreen) window->resize({double(surface->minimumWidth()), double(surface->minimumHeight())});
    window->set_root_view_controller(root);
    window->make_key_and_visible();
  }
  ~Screens() {
    for (auto& alert : ui::AlertView::visible_alert_views()) alert->dismiss_with_clicked_button_index(0, false);
    root->dismiss_view_controller(false);
    window->set_root_view_controller(nullptr);
  }

  void present(const ui::ViewControllerPtr& controller) { root->present_view_controller(controller, false); }
  void presentAlert(const std::string& title, const std::string& message, const std::vector<ui::AlertActionPtr>& actions) {
    auto alert = ui::AlertController::make(title, message);
    for (auto& action : actions) alert->add_action(action);
    present(alert);
  }
  ListedViewController& mainScreen() { return static_cast<ListedViewController&>(*root); }
  // The main screen with its title moved to the top, once `View` shows below it.
  template <class View>
  void showMainScreen() {
    mainScreen().moveTitleView();
    wait_until([&] { return std::dynamic_pointer_cast<View>(mainScreen().currentView()) != nullptr; });
    mainLayer = true;
  }

  // The dialog on top once it is up: an alert view, else the top presented controller (the
  // main screen itself in its own cases).
  QWidget* topLayer() {
    if (mainLayer) return root->view()->widget();
    QWidget* layer = nullptr;
    wait_until([&] {
      auto alerts = ui::AlertView::visible_alert_views();
      if (!alerts.empty()) {
        layer = alerts.back()->widget();
        return true;
      }
      auto top = window->top_view_controller();
      if (top == root || top->is_being_presented()) return false;
      layer = top->view()->widget();
      return true;
    });
    return layer;
  }

  std::shared_ptr<ui::RecordingUrlOpener> opener = std::make_shared<ui::RecordingUrlOpener>();
  ui::Application application{opener};
  ui::StoryboardPtr storyboard;
  ui::ViewControllerPtr root;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<SupportActions> support;
  std::shared_ptr<QrConnection> qr;
  std::shared_ptr<NetworkPolicyAlerts> policy;
  std::unique_ptr<SiblingAppRouter> router;
  bool mainLayer = false;
};

// The introduction has been shown: the main screen presents nothing over itself.
void introductionSeen() {
  foundation::UserDefaults::standard()->set_bool(common::kShowIntroDone, true);
}

discovery::ConnectableDevicePtr longNamedDevice(int n) {
  auto description = discovery::ServiceDescription::descriptionWithAddress("192.168.100." + std::to_string(n),
                                                                           "uuid:long" + std::to_string(n));
  description->setFriendlyName("Living Room Streaming Stick of the Whole Family Number " + std::to_string(n));
  description->setModelName(std::string("Streaming Stick 4K Plus Special Edition"));
  description->setModelNumber(std::string("3821X-EU-2024"));
  return discovery::ConnectableDevice::connectableDeviceWithDescription(description);
}

std::shared_ptr<SupportActions> makeSupport(Screens& s) {
  SupportHooks hooks;
  hooks.selection = [] {
    SupportSelection selection;
    selection.modelName = "Streaming Stick 4K Plus Special Edition 3821X-EU-2024";
    selection.deviceID = "0.0.0.1";
    return selection;
  };
  s.support = SupportActions::make(s.root, hooks, web_addresses());
  return s.support;
}

std::shared_ptr<QrConnection> makeQr(Screens& s, std::string ownAddress) {
  QrConnectionHooks hooks;
  hooks.ownAddress = [ownAddress] { return ownAddress; };
  s.qr = QrConnection::make(s.root, hooks, web_addresses());
  return s.qr;
}

std::string qrOrigin() {
  auto origins = web_addresses().receiver_qr_origins;
  return origins.empty() ? "https://example.com" : origins.front();
}

ui::AlertActionPtr act(const char* title, ui::AlertActionStyle style = ui::AlertActionStyle::default_style) {
  return ui::AlertAction::make(title, style);
}

const std::vector<Case>& cases() {
  using ui::AlertActionStyle;
  static const std::vector<Case> all = {
      {"first screen", [](Screens& s) {
         introductionSeen();
         s.mainLayer = true;
       }},
      {"device list", [](Screens& s) {
         introductionSeen();
         for (int n = 1; n <= 12; ++n) s.mainScreen().devices.push_back(longNamedDevice(n));
         s.showMainScreen<DevicesView>();
       }},
      {"no device found", [](Screens& s) {
         introductionSeen();
         s.showMainScreen<NotFoundView>();
       }},
      {"picker", [](Screens& s) {
         introductionSeen();
         s.mainScreen()._friendlyName = "Living Room Streaming Stick of the Whole Family in the Big House";
         s.showMainScreen<NotFoundView>();
         s.mainScreen().showPickerView();
       }},
      {"countdown with the PIN address", [](Screens& s) {
         auto ok = act(OkCountdown::initialTitle().c_str(), AlertActionStyle::cancel);
         ok->set_enabled(false);
         s.presentAlert(selection_alerts::kAddChannel,
                        selection_alerts::addChannelSecondMessage(web_addresses().roku_pin_settings_page), {ok});
       }},
      {"add channel", [](Screens& s) {
         s.presentAlert(selection_alerts::kAddChannel, selection_alerts::addChannelFirstMessage(),
                        {act("Cancel", AlertActionStyle::cancel), act("Add channel")});
       }},
      {"install receiver channel", [](Screens& s) {
         s.presentAlert(selection_alerts::kInstallReceiver, selection_alerts::installReceiverMessage(),
                        {act("Kestrav"), act("Roku Channel Store"), act("Back", AlertActionStyle::cancel)});
       }},
      {"device not supported", [](Screens& s) {
         s.presentAlert(selection_alerts::kDeviceNotSupported,
                        selection_alerts::deviceNotSupportedMessage(*longNamedDevice(), web_addresses().roku_home_page),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"install failed: network access", [](Screens& s) {
         s.presentAlert(selection_alerts::kInstallFailed, selection_alerts::networkAccessMessage(*longNamedDevice()),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"launch failed", [](Screens& s) {
         s.presentAlert(selection_alerts::kLaunchFailed, selection_alerts::contactSupportMessage(*longNamedDevice()),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"support menu", [](Screens& s) { makeSupport(s)->questionClicked(); }},
      {"store sheet", [](Screens& s) { makeSupport(s)->appStoreClicked(); }},
      {"share on facebook", [](Screens& s) { makeSupport(s)->facebookClicked(); }},
      {"link that nothing takes", [](Screens& s) {
         s.opener->refuse_opens(true);
         makeSupport(s)->youtubeClicked();
       }},
      {"casting app", [](Screens& s) { makeSupport(s)->appStorePreviewClicked(); }},
      {"support e-mail", [](Screens& s) { makeSupport(s)->sendSupportEmail(); }},
      {"support e-mail no mail program took", [](Screens& s) {
         s.opener->refuse_opens(true);
         makeSupport(s)->sendSupportEmail();
         auto composer = std::dynamic_pointer_cast<ui::MailComposeViewController>(s.root->presented_view_controller());
         composer->tap_send();
         wait_until([&] { return composer->status_text().starts_with("No mail program"); });
       }},
      {"discard the message", [](Screens& s) {
         makeSupport(s)->sendSupportEmail();
         auto composer = std::dynamic_pointer_cast<ui::MailComposeViewController>(s.root->presented_view_controller());
         composer->view()->widget()->findChild<QPlainTextEdit*>()->setPlainText("It stutters.");
         composer->tap_cancel();
       }},
      {"camera permission", [](Screens& s) {
         s.presentAlert("Please grant permission to Camera",
                        cameraDeniedMessage({"/dev/video0", "/dev/video1"}, std::nullopt, "alice"),
                        {act("OK", AlertActionStyle::cancel)});
       }},
      {"connect dialog", [](Screens& s) { makeQr(s, "192.168.1.10")->connect(nullptr); }},
      {"not connected to Wi-Fi", [](Screens& s) { makeQr(s, "0.0.0.0")->connect(nullptr); }},
      {"wrong IP address", [](Screens& s) {
         makeQr(s, "192.168.1.10")
             ->handleScannedText(qrOrigin() + "/download9?rokuIP=0.0.0.1&n=Living%20Room&m=Streaming%20Stick");
       }},
      {"wrong QR code", [](Screens& s) { makeQr(s, "192.168.1.10")->handleScannedText("https://elsewhere.example.org/x"); }},
      {"local network permission", [](Screens& s) {
         s.policy = NetworkPolicyAlerts::make();
         s.policy->networkPolicyDenied();
       }},
      {"sibling app", [](Screens& s) {
         s.router = std::make_unique<SiblingAppRouter>(s.root, std::weak_ptr<ui::StoreProductViewControllerDelegate>(),
                                                       web_addresses());
         s.router->appStoreSiblingFireTV();
       }},
      {"review request", [](Screens&) {
         ui::reset_review_requests_for_testing();
         ui::request_review("Pavonar+", web_addresses().review_page);
       }},
      {"settings", [](Screens& s) { s.root->perform_segue(kSettingsSegueIdentifier, s.root); }},
      {"about", [](Screens& s) {
         s.root->perform_segue(kSettingsSegueIdentifier, s.root);
         wait_until([&] {
           auto nav = std::dynamic_pointer_cast<ui::NavigationController>(s.root->presented_view_controller());
           return nav && !nav->is_being_presented() &&
                  test::press_accessible(test::find_accessible(nav->view()->widget(), "About", QAccessible::ListItem));
         });
       }},
      {"introduction", [](Screens& s) { showIntro(s.root, {}); }},
  };
  return all;
}

// "<dir>/install-failed-network-access.png" for "install failed: network access".
std::string shot_path(const std::string& dir, const std::string& name) {
  std::string file;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      file += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!file.empty() && file.back() != '-')
      file += '-';
  }
  return dir + "/" + file + ".png";
}

class DialogLayout : public ::testing::TestWithParam<ui::Size> {
 protected:
  void SetUp() override { ui::set_animations_enabled(false); }
  void TearDown() override { ui::set_animations_enabled(true); }
};

TEST_P(DialogLayout, EveryTextIsWholeAndEveryControlInsideTheWindow) {
  // A European region: the introduction has its privacy slide.
  test::ScopedEnv eea("LC_ALL", "de_DE.UTF-8");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Screens screens(GetParam());
    QWidget* window = screens.window->widget();
    if (GetParam() == kOpened || GetParam() == kSmallestOnItsScreen) {
      // The window opens inside the screen's room and can be made as small as that room.
      QRect room = window->screen()->availableGeometry();
      EXPECT_TRUE(room.contains(window->frameGeometry()))
          << "window " << window->width() << "x" << window->height() << " on a screen with room for "
          << room.width() << "x" << room.height();
      EXPECT_LE(window->minimumWidth(), room.width());
      EXPECT_LE(window->minimumHeight(), room.height());
    }
    c.show(screens);
    QWidget* layer = screens.topLayer();
    ASSERT_NE(layer, nullptr);
    // What the showing asked for, then the layouts that it changed.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // tools/make-screenshots.sh keeps a picture of each screen and dialog at the phone's size,
    // and in the window as it opens on a scaled screen; taken before the checks scroll.
    if (const char* dir = std::getenv("PAVONAR_DIALOG_SHOTS"); dir && *dir && GetParam() == ui::Size{375, 667})
      ASSERT_TRUE(window->grab().save(QString::fromStdString(shot_path(dir, c.name))));
    if (const char* dir = std::getenv("PAVONAR_SCREEN_SHOTS"); dir && *dir && GetParam() == kOpened)
      ASSERT_TRUE(window->grab().save(QString::fromStdString(shot_path(dir, c.name))));
    EXPECT_EQ(problems_in(layer, window), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DialogLayout,
                         ::testing::Values(ui::Size{375, 667}, ui::Size{1000, 667}, ui::Size{320, 480}, kOpened,
                                           kSmallestOnItsScreen),
                         [](const auto& info) {
                           if (info.param == kOpened) return std::string("OpenedOnItsScreen");
                           if (info.param == kSmallestOnItsScreen) return std::string("SmallestOnItsScreen");
                           return std::to_string(int(info.param.width)) + "x" + std::to_string(int(info.param.height));
                         });

}  // namespace
}  // namespace pavonar::app

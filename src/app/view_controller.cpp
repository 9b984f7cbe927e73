/*
 * Drives the main screen, whose state is the class of the view in the content area: device list,
 * not-found view or broadcast picker. Waking from the storyboard connects the notifications and
 * the hooks to other parts of the app; loading builds the widgets and sets up discovery; one title
 * move then opens the content area. After that, discovery reports, returns to the foreground and
 * Disconnect look at the current view and swap it through setCurrentView. Callbacks that need this
 * controller hold it weakly, except the title move's timer.
 */
#include "app/view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/app_info.h"
#include "app/check_network_policy.h"
#include "app/device_texts.h"
#include "app/devices_view.h"
#include "app/not_found_view.h"
#include "app/intro_view_controller.h"
#include "app/main_screen_links.h"
#include "app/picker_view.h"
#include "app/qr_connection.h"
#include "app/settings_scenes.h"
#include "app/web_addresses.h"
#include "common/own_address.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/log/log.h"
#include "platform/ui/application_state.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/store_review.h"
#include "platform/ui/transition.h"

namespace pavonar::app {
namespace {

using namespace std::chrono_literals;


// Plain text format keeps Qt from reading markup into the text. The label has no parent until a
// layout takes it, and its accessible name is a copy: a later setText must set that too, as
// viewDidLoad does for the title.
QLabel* plainLabel(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setAccessibleName(text);
  return label;
}

QPushButton* button(const QString& text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAccessibleName(text);
  return b;
}

}  // namespace

ViewController::ViewController()
    : broadcastLauncher_(std::make_shared<replaykit::BroadcastLauncher>(
          replaykit::BroadcastLauncher::beside_this_program())) {}

// The observers were added with this object as their key, so one call removes them together.
ViewController::~ViewController() { foundation::NotificationCenter::default_center().remove_observers(this); }

// Both steps guard themselves against a second run, so waking again adds no observers and no
// hooks.
void ViewController::awakeFromNib() {
  ui::ViewController::awakeFromNib();
  registerObservers();
  wireOtherScreens();
}

void ViewController::wireOtherScreens() {
  // supportActions_ doubles as the mark that the wiring is done, so a second call leaves hooks
  // that were replaced since then in place. The lambdas below hold a weak pointer because this
  // object owns the helpers and hooks: a strong one would form a cycle and keep the controller
  // alive for good.
  if (supportActions_) return;
  std::weak_ptr<ViewController> weak = shared_as<ViewController>();
  supportActions_ = SupportActions::make(
      weak, SupportHooks{.selection =
                             [weak] {
                               // Read when asked for, not at wiring, so the e-mail reports the
                               // selection of that moment.
                               auto self = weak.lock();
                               if (!self) return SupportSelection{};
                               return SupportSelection{self->_modelName, self->_manualConnected, self->_deviceID};
                             },
                         .connect =
                             [weak](const ui::ResponderPtr&) {
                               // Goes through connectHook, which is set only further down and may
                               // be replaced later; it is therefore looked up at the call.
                               if (auto self = weak.lock(); self && self->connectHook) self->connectHook();
                             },
                         .installReceiver =
                             [weak](const ui::ResponderPtr& sender) {
                               if (auto self = weak.lock()) self->installReceiver(sender);
                             }});
  // The router is given the same support actions, so they have to exist before it.
  siblingApps_ = std::make_unique<SiblingAppRouter>(weak, supportActions_);
  routeSiblingDevice = [weak](const discovery::ConnectableDevicePtr& device, const std::string& friendlyName) {
    if (auto self = weak.lock(); self && device) self->siblingApps_->routeDevice(*device, friendlyName);
  };
  appStoreRemoteHook = [weak](const ui::ResponderPtr& sender) {
    if (auto self = weak.lock()) self->supportActions_->appStoreRemoteClicked(sender);
  };
  requestReviewHook = [] { ui::request_review(kDisplayName, web_addresses().review_page); };
  networkPolicyAlerts_ = NetworkPolicyAlerts::make();
  checkNetworkPolicyHook = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Looked up on each call, since the introduction can come or go between two activations. With
    // nothing presented the cast gives null, which reads as false.
    const bool introOnScreen =
        std::dynamic_pointer_cast<IntroViewController>(self->presented_view_controller()) != nullptr;
    self->networkPolicyAlerts_->checkNetworkPolicy(introOnScreen);
  };
  qrConnection_ = QrConnection::make(
      weak,
      QrConnectionHooks{
          .setSelection =
              [weak](const QrSelection& selection) {
                auto self = weak.lock();
                if (!self) return;
                self->_deviceID = selection.deviceID;
                self->_friendlyName = selection.friendlyName;
                self->_modelName = selection.modelName;
                // Without a value the flag stays as it was; the three texts above are replaced
                // unconditionally.
                if (selection.manualConnected) self->_manualConnected = *selection.manualConnected;
              },
          .handOff = [weak] { if (auto self = weak.lock()) self->didSelectDevice2(nullptr); },
          .installReceiver = [weak](const ui::ResponderPtr& sender) { if (auto self = weak.lock()) self->installReceiver(sender); },
          .appStoreSiblingBrowser = [weak](const std::string& key) { if (auto self = weak.lock()) self->siblingApps_->appStoreSiblingBrowser(key); },
          .appStoreSiblingFireTV = [weak] { if (auto self = weak.lock()) self->siblingApps_->appStoreSiblingFireTV(); },
          .questionClicked = [weak] { if (auto self = weak.lock()) self->supportActions_->questionClicked(); },
      });
  connectHook = [weak] {
    if (auto self = weak.lock()) self->qrConnection_->connect(nullptr);
  };
}

void ViewController::registerObservers() {
  // Both awakeFromNib and viewDidLoad call this, so a controller that was not woken from a
  // storyboard still observes. The flag keeps a notification from being handled twice.
  if (observersRegistered_) return;
  observersRegistered_ = true;
  auto& center = foundation::NotificationCenter::default_center();
  std::weak_ptr<ViewController> weak = shared_as<ViewController>();
  // Registers one handler under the key that the destructor removes. The weak pointer is locked
  // for the length of the call, so the controller cannot be destroyed while it handles the
  // notification.
  auto observe = [&](const char* name, std::function<void(ViewController&, const foundation::Notification&)> call) {
    center.add_observer_for(this, name, nullptr, [weak, call](const foundation::Notification& n) {
      if (auto self = weak.lock()) call(*self, n);
    });
  };
  observe(ui::kApplicationDidBecomeActiveNotification,
          [](ViewController& self, const foundation::Notification&) { self.applicationDidBecomeActiveNotification(); });
  observe(ui::kApplicationWillEnterForegroundNotification, [](ViewController& self, const foundation::Notification&) {
    self.applicationWillEnterForegroundNotification();
  });
  observe(ui::kApplicationDidEnterBackgroundNotification, [](ViewController& self, const foundation::Notification&) {
    self.applicationDidEnterBackgroundNotification();
  });
  observe(kDidSelectDeviceNotification,
          [](ViewController& self, const foundation::Notification& n) { self.didSelectDevice(n); });
  observe(kConnectNotification, [](ViewController& self, const foundation::Notification&) {
    if (self.connectHook) self.connectHook();
  });
}

// The screen: the title (logo, name, subtitle) in the middle until it moves to the top;
// then the menu, the search line and the content area below it. In a window lower than all
// that, the screen scrolls.
void ViewController::loadView() {
  auto root = std::make_shared<ui::View>(new QWidget);
  QWidget* widget = root->widget();
  widget->setObjectName("MainView");
  // Tab moves through the controls, and the page scrolls to the one with the focus.
  auto page = std::make_shared<ui::View>(new QWidget);
  page->widget()->setObjectName("mainPage");
  auto scroll = std::make_shared<ui::ScrollView>();
  scroll->widget()->setFocusPolicy(Qt::NoFocus);
  scroll->set_document_view(page);
  // The view tree and the Qt layout are separate, so the scroll view is entered in both, as
  // contentView is further down.
  root->add_subview(scroll);
  auto* outer = new QVBoxLayout(widget);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll->widget());
  auto* layout = new QVBoxLayout(page->widget());

  topSpace_ = new QWidget;
  topSpace_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  logoImageView = plainLabel("Pavonar", "logoImageView");
  titleLabel = plainLabel("", "titleLabel");
  QFont titleFont = titleLabel->font();
  // Scales the default font: 10 points become 18.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
  titleFont.setBold(true);
  titleLabel->setFont(titleFont);
  subtitleLabel = plainLabel("Screen mirroring for Roku", "subtitleLabel");

  std::weak_ptr<ViewController> weak = shared_as<ViewController>();
  // Each link asks the support actions of this screen, while it lives.
  auto support = [weak](void (SupportActions::*operation)()) {
    return [weak, operation] {
      if (auto self = weak.lock(); self && self->supportActions_) ((*self->supportActions_).*operation)();
    };
  };

  menuView = new QWidget;
  menuView->setObjectName("menuView");
  auto* menu = new QHBoxLayout(menuView);
  menu->setContentsMargins(0, 0, 0, 0);
  disconnectButton = button("Disconnect", "disconnectButton");
  settingsButton = button("Settings", "settingsButton");
  menu->addWidget(disconnectButton);
  menu->addStretch(1);
  menu->addWidget(makeLinkButton({"Support", "Video tutorial, F.A.Q., chat and e-mail", support(&SupportActions::questionClicked)},
                                 "supportButton"));
  menu->addWidget(makeLinkButton({"Rate", "Write a review of Pavonar+", support(&SupportActions::rateClicked)}, "rateButton"));
  menu->addWidget(settingsButton);
  narrowToTitle(disconnectButton);
  narrowToTitle(settingsButton);
  // Hidden until finishTitleMove. The search line and the links below start hidden too, and the
  // method that puts a view into the content area shows or hides them.
  menuView->hide();

  searchView = plainLabel("Searching for TVs on your network…", "searchView");
  searchView->hide();
  socialView = new QWidget;
  socialView->setObjectName("socialView");
  auto* social = new QVBoxLayout(socialView);
  social->setContentsMargins(0, 0, 0, 0);
  social->setSpacing(0);
  social->addWidget(makeLinkRow(
      "Share and follow us",
      {{"Facebook", "Share this app on Facebook, or follow us there", support(&SupportActions::facebookClicked)},
       {"Twitter", "Share this app on Twitter, or follow us there", support(&SupportActions::twitterClicked)},
       {"YouTube", "Our video channel", support(&SupportActions::youtubeClicked)},
       {"Instagram", "Our Instagram page", support(&SupportActions::instagramClicked)}},
      "socialLinks"));
  social->addWidget(makeLinkRow(
      "Our other apps",
      {{"Lorivane", "Cast videos, photos and music to your Roku", support(&SupportActions::appStorePreviewClicked)},
       {"Kestrav", "The remote control for your Roku",
        [weak] {
          if (auto self = weak.lock(); self && self->supportActions_) self->supportActions_->appStoreRemoteClicked(nullptr);
        }}},
      "otherApps"));
  socialView->hide();

  contentView = std::make_shared<ui::View>(new QWidget);
  contentView->widget()->setObjectName("contentView");
  // Rounded corners; the content views keep inside them.
  contentView->widget()->setStyleSheet("#contentView { border-radius: 10px; }");
  auto* content = new QVBoxLayout(contentView->widget());
  content->setContentsMargins(0, 0, 0, 0);

  // The space and the content area both have stretch 1, so while the content area is empty they
  // share the free height and the title sits near the middle. Hiding the space moves the title up
  // and leaves that height to the content area.
  layout->addWidget(topSpace_, 1);
  layout->addWidget(menuView);
  layout->addWidget(logoImageView);
  layout->addWidget(titleLabel);
  layout->addWidget(subtitleLabel);
  layout->addWidget(searchView);
  page->add_subview(contentView);
  layout->addWidget(contentView->widget(), 1);
  layout->addWidget(socialView);

  QObject::connect(disconnectButton, &QPushButton::clicked, [weak] {
    if (auto self = weak.lock()) self->disconnectClicked(nullptr);
  });
  QObject::connect(settingsButton, &QPushButton::clicked, [weak] {
    if (auto self = weak.lock()) self->settingsClicked(nullptr);
  });
  set_view(root);
}

void ViewController::viewDidLoad() {
  registerObservers();
  titleLabel->setText(kDisplayName);
  titleLabel->setAccessibleName(kDisplayName);

  discoveryManager = discovery::DiscoveryManager::sharedManager();
  // Set before discovery can start, so the first device found is reported here.
  discoveryManager->setDelegate(std::static_pointer_cast<discovery::DiscoveryManagerDelegate>(shared_as<ViewController>()));

  // From level 14 on, the introduction's Setup step starts discovery on the first run.
  if (!device::platform_at_least(14) ||
      foundation::UserDefaults::standard()->bool_for_key(common::kShowIntroDone))
    startDiscovery();

  std::weak_ptr<ViewController> weak = shared_as<ViewController>();
  // The fallback when no device turns up: the timer or a found device, whichever comes first,
  // moves the title, and the later one changes nothing.
  dispatch::main_queue()->after(10s, [weak] {
    if (auto self = weak.lock()) self->check();
  });
}

void ViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  std::weak_ptr<ViewController> weak = shared_as<ViewController>();
  // Runs after each appearance; showIntro reads the stored flag when the delay is over, so
  // appearances after the introduction do nothing.
  dispatch::main_queue()->after(300ms, [weak] {
    if (auto self = weak.lock()) self->showIntro();
  });
}

void ViewController::showIntro() {
  if (foundation::UserDefaults::standard()->bool_for_key(common::kShowIntroDone)) return;
  // Returning here leaves the flag unset, so the introduction gets another chance at the next
  // appearance.
  if (!storyboard() || presented_view_controller()) return;
  ui::ViewControllerPtr intro;
  try {
    intro = storyboard()->instantiate_view_controller(kIntroSceneIdentifier);
  } catch (const std::invalid_argument&) {
    return;  // a storyboard without the introduction
  }
  // A scene of another class fails the cast and is still presented, only without hooks.
  if (auto screen = std::dynamic_pointer_cast<IntroViewController>(intro)) {
    std::weak_ptr<ViewController> weak = shared_as<ViewController>();
    screen->viewController = weak;
    screen->setHooks(IntroHooks{.startDiscovery =
                                    [weak] {
                                      if (auto self = weak.lock()) self->startDiscovery();
                                    },
                                .checkWithFirstRun = CheckNetworkPolicy::checkWithFirstRun});
  }
  intro->set_modal_presentation_style(ui::ModalPresentationStyle::full_screen);
  // The flag is stored by the completion, not before presenting, so an introduction that did not
  // get onto the screen is tried again. Having been presented is enough; it need not be finished.
  present_view_controller(intro, true, [] {
    auto standard = foundation::UserDefaults::standard();
    standard->set_bool(common::kShowIntroDone, true);
    standard->synchronize();
  });
}

void ViewController::check() {
  if (!_moveDone) moveTitleView();
}

void ViewController::moveTitleView() {
  if (_moveDone) return;
  // Set before the timer starts, so a second trigger during the move does nothing. Discovery
  // reports in the meantime usually find no current view and change nothing.
  _moveDone = true;
  auto presented = presented_view_controller();
  const bool overIntro = presented && presented->scene_identifier() == kIntroSceneIdentifier;
  // Normally 1.5 s, but 0.1 s under the introduction. With animations off it is 0, yet the finish
  // still goes through the main queue.
  const auto duration = ui::animations_enabled() ? (overIntro ? 100ms : 1500ms) : 0ms;
  // The title leaves the middle at once; the rest follows when the move has ended.
  titleAtTop_ = true;
  topSpace_->hide();
  logoImageView->hide();
  // A strong pointer, so the controller lives until the move has ended.
  std::shared_ptr<ViewController> self = shared_as<ViewController>();
  dispatch::main_queue()->after(duration, [self] { self->finishTitleMove(); });
}

void ViewController::finishTitleMove() {
  logoImageView->hide();
  menuView->show();
  subtitleLabel->hide();
  // Asked at the end of the move, so a broadcast that started or stopped during it is taken as it
  // is now.
  if (broadcastRuns())
    showRunningBroadcast();
  else
    showListOrNotFound();
}

// The app opened while a broadcast runs (it goes on when the app is closed): its picker, with
// the Roku the broadcast read from the shared settings, so its Stop is at hand even when that
// Roku is gone for good.
void ViewController::showRunningBroadcast() {
  // Restored before the picker is made and before isChosen compares addresses below; a missing
  // text key reads as empty.
  auto settings = foundation::UserDefaults::suite(common::kSuiteName);
  _deviceID = settings->string_for_key(common::kDeviceID).value_or("");
  _friendlyName = settings->string_for_key(common::kFriendlyName).value_or("");
  _modelName = settings->string_for_key(common::kModelName).value_or("");
  _manualConnected = settings->bool_for_key(common::kManualConnected);
  showPickerView();
  const auto devices = compatibleDevices();
  // Right after a start discovery may have found nothing yet. The picker then says the Roku is not
  // answering until discoveryManagerDidFindDevice reports it and sets this back to true.
  const bool found = std::any_of(devices.begin(), devices.end(), [&](const auto& device) { return isChosen(device); });
  if (auto picker = current<PickerView>()) picker->setDeviceAnswering(found);
}

// Also the way out of the picker, since either branch replaces it.
void ViewController::showListOrNotFound() {
  if (compatibleDevices().empty())
    showNotFoundView();
  else
    showDevicesView();
}

void ViewController::setCurrentView(const ui::ViewPtr& view) {
  // The old view leaves before the new one enters, so the content area holds one at most; a null
  // view just empties it. Handlers recognise the state by currentView_, so a view added to
  // contentView by another way would go unnoticed.
  if (currentView_) currentView_->remove_from_superview();
  currentView_ = view;
  if (!view) return;
  contentView->add_subview(view);
  // The cast relies on the QVBoxLayout that loadView gives contentView; another kind of layout
  // there would break it.
  static_cast<QVBoxLayout*>(contentView->widget()->layout())->addWidget(view->widget());
  view->set_hidden(false);
}

void ViewController::showDevicesView() {
  // A list that is already up is refilled in place, so a discovery report does not build a new
  // view.
  if (auto list = current<DevicesView>()) {
    list->initialize(compatibleDevices());
    return;
  }
  // These three settings belong to the view: showNotFoundView makes the same ones and
  // showPickerView the opposite, so a new kind of content view has to make all three.
  disconnectButton->setEnabled(false);
  searchView->show();
  socialView->hide();
  auto list = std::make_shared<DevicesView>();
  list->initialize(compatibleDevices());
  setCurrentView(list);
}

void ViewController::showNotFoundView() {
  if (auto notFound = current<NotFoundView>()) {
    notFound->initialize();
    return;
  }
  disconnectButton->setEnabled(false);
  searchView->show();
  socialView->hide();
  auto notFound = std::make_shared<NotFoundView>();
  notFound->initialize();
  setCurrentView(notFound);
}

void ViewController::showPickerView() {
  // A picker that is up keeps its state, such as whether its Roku answers, and is only laid out
  // again.
  if (auto picker = current<PickerView>()) {
    picker->set_needs_layout();
    return;
  }
  disconnectButton->setEnabled(true);
  searchView->hide();
  socialView->show();
  auto picker = std::make_shared<PickerView>();
  // The name is handed over once, at creation, so the selection must be stored before this method
  // is called.
  picker->initialize(shared_as<ViewController>(), _friendlyName);
  setCurrentView(picker);
}

void ViewController::showPickerViewOrGuideView() { showPickerView(); }

void ViewController::scan(const ui::ResponderPtr& sender) {
  // There is no QR connection until awakeFromNib has wired it; before that the call does nothing.
  if (qrConnection_) qrConnection_->scan(sender);
}

// Changes the view only; the selection fields keep their values.
void ViewController::disconnectClicked(const ui::ResponderPtr&) { showListOrNotFound(); }

void ViewController::settingsClicked(const ui::ResponderPtr& sender) {
  // An exception must not leave a Qt click handler, so an unavailable settings segue ends in a log
  // line.
  try {
    perform_segue(kSettingsSegueIdentifier, sender);
  } catch (const std::invalid_argument&) {
    log::warning("The settings screen is not available");
  }
}

void ViewController::prepareForSegue(const std::shared_ptr<ui::StoryboardSegue>& segue,
                                     const ui::ResponderPtr& sender) {
  ui::ViewController::prepareForSegue(segue, sender);
  auto settings = settingsScreenOf(*segue);
  // Null means that the segue leads elsewhere, and then nothing is changed.
  if (!settings) return;
  // Small screens get the settings full screen.
  const double width = view()->frame().width;
  // The widths are compared exactly: 320 and 568 match, while 321 keeps the style the screen
  // already has.
  if (segue->destination() && (width == 320 || width == 568))
    segue->destination()->set_modal_presentation_style(ui::ModalPresentationStyle::full_screen);
  settings->viewController = shared_as<ViewController>();
}

void ViewController::updateUI() {
  // Without an own address there are three cases. Before the title move, the move is started and
  // its end picks the view; a picker whose broadcast runs stays; anything else becomes the
  // not-found view, even a list that still has devices.
  if (common::getIPAddress() == "0.0.0.0") {
    if (!_moveDone)
      moveTitleView();
    else if (!(current<PickerView>() && broadcastRuns()))
      showNotFoundView();
    return;
  }
  // With an address, a list stays a list even when it is now empty, while the not-found view gives
  // way once there is a device. A picker is left alone.
  if (current<DevicesView>())
    showDevicesView();
  else if (current<NotFoundView>())
    showListOrNotFound();
}

void ViewController::applicationDidBecomeActiveNotification() {
  if (checkNetworkPolicyHook) checkNetworkPolicyHook();
  if (auto picker = current<PickerView>()) picker->set_needs_layout();
}

void ViewController::applicationWillEnterForegroundNotification() { updateUI(); }

void ViewController::requestReview() {
  if (requestReviewHook) requestReviewHook();
}

void ViewController::discoveryManagerDidFindDevice(const discovery::DiscoveryManagerPtr&,
                                                   const discovery::ConnectableDevicePtr& device) {
  // The device that starts the move needs no handling of its own, because finishTitleMove leads to
  // a fresh look at the found devices.
  if (!_moveDone) {
    moveTitleView();
    return;
  }
  if (current<DevicesView>() || current<NotFoundView>()) showDevicesView();
  // A picker is not replaced when devices turn up; only the return of the chosen Roku changes it.
  if (auto picker = current<PickerView>(); picker && isChosen(device)) picker->setDeviceAnswering(true);
}

void ViewController::discoveryManagerDidUpdateDevice(const discovery::DiscoveryManagerPtr&,
                                                     const discovery::ConnectableDevicePtr&) {
  if (current<DevicesView>() || current<NotFoundView>()) showDevicesView();
}

void ViewController::discoveryManagerDidLoseDevice(const discovery::DiscoveryManagerPtr&,
                                                   const discovery::ConnectableDevicePtr& device) {
  // With the picker up only the chosen Roku matters. The loss of another falls through to the last
  // line, which acts only on a list.
  if (auto picker = current<PickerView>(); picker && isChosen(device)) {
    // A TV that blinks off (Wi-Fi, a restart) does not take the running broadcast's Stop away.
    if (broadcastRuns())
      picker->setDeviceAnswering(false);
    else
      showListOrNotFound();
    return;
  }
  // With one device left the list is refilled; with none the not-found view takes its place.
  if (current<DevicesView>()) showListOrNotFound();
}

void ViewController::broadcastEnded() {
  // Completes the step that discoveryManagerDidLoseDevice put off while the broadcast ran. If the
  // Roku has answered again by now, the picker stays.
  if (auto picker = current<PickerView>(); picker && !picker->deviceAnswering()) showListOrNotFound();
}

// The launcher is asked anew on each call, and having none counts as no broadcast.
bool ViewController::broadcastRuns() const { return broadcastLauncher_ && broadcastLauncher_->status().running; }

bool ViewController::isChosen(const discovery::ConnectableDevicePtr& device) const {
  // A Roku is recognised by its address alone, so one that comes back under another address is not
  // taken for the chosen one.
  return device && device->address().value_or("") == _deviceID;
}

// Returns a snapshot in a new vector, without the address keys, so later reports do not alter it.
// Before viewDidLoad there is no manager and the result is empty.
std::vector<discovery::ConnectableDevicePtr> ViewController::compatibleDevices() const {
  std::vector<discovery::ConnectableDevicePtr> devices;
  if (!discoveryManager) return devices;
  for (const auto& [address, device] : discoveryManager->compatibleDevices()) devices.push_back(device);
  return devices;
}

void ViewController::startDiscovery() {
  // The introduction may call this through its hook; without a manager the call does nothing.
  if (discoveryManager) discoveryManager->startDiscovery();
}

}  // namespace pavonar::app

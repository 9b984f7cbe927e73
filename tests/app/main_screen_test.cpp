// The main screen's logic: the title's move, which content view follows which event, the
// device list's rows and what choosing one posts, and the broadcast picker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QAccessible>
#include <QScrollBar>
#include <QPushButton>
#include <unistd.h>

#include "app/devices_view.h"
#include "app/not_found_view.h"
#include "app/picker_view.h"
#include "app/web_addresses.h"
#include "common/shared_settings.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/wifi_network.h"
#include "platform/replaykit/broadcast_host.h"
#include "platform/replaykit/broadcast_state.h"
#include "platform/replaykit/portal_messages.h"
#include "platform/ui/camera_authorization.h"
#include "platform/ui/qr_code_decoder.h"
#include "selection_test_support.h"
#include "support/accessibility_qt.h"
#include "support/qr_images.h"
#include "support/scoped_env.h"

namespace pavonar::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using pavonar::test::wait_until;
using test::makeDevice;

// A main screen whose discovery is the test's list.
class ListedViewController : public ViewController {
 public:
  std::vector<discovery::ConnectableDevicePtr> devices;
  int discoveryStarts = 0;
  std::vector<discovery::ConnectableDevicePtr> compatibleDevices() const override { return devices; }
  void startDiscovery() override { ++discoveryStarts; }
};

class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_animations_enabled(false);
    controller = std::make_shared<ListedViewController>();
    controller->setBroadcastLauncher(std::make_shared<replaykit::BroadcastLauncher>(
        pavonar::test::bin_dir() / "pavonar-broadcast", std::vector<std::string>{"--video", "synthetic:64x36@5", "--audio", "none"},
        foundation::paths::settings_dir()));
    controller->awakeFromNib();
    window = std::make_shared<ui::Window>();
    window->set_root_view_controller(controller);
    window->make_key_and_visible();
    ASSERT_TRUE(controller->is_view_loaded());
  }
  void TearDown() override {
    if (auto launcher = controller->broadcastLauncher(); launcher->stop())
      wait_until([&] { return !launcher->status().running; }, 20s);
    window->set_root_view_controller(nullptr);
    ui::set_animations_enabled(true);
  }
  template <class V>
  std::shared_ptr<V> shown() {
    std::shared_ptr<V> view;
    wait_until([&] { return (view = std::dynamic_pointer_cast<V>(controller->currentView())) != nullptr; }, 5s);
    return view;
  }
  // The picker, shown with a launcher of `program` and its `arguments`; nullptr when it is not shown.
  ui::BroadcastPickerView* showPickerLaunching(const std::filesystem::path& program, std::vector<std::string> arguments) {
    controller->setBroadcastLauncher(
        std::make_shared<replaykit::BroadcastLauncher>(program, std::move(arguments), foundation::paths::settings_dir()));
    controller->showPickerView();
    auto picker = shown<PickerView>();
    return picker ? picker->systemBroadcastPickerView.get() : nullptr;
  }
  discovery::ConnectableDevicePtr device(const std::string& address, test::Names names = {"Living Room", "Roku Ultra", "4800X"}) {
    return makeDevice(address, names, false);
  }

  std::shared_ptr<ListedViewController> controller;
  std::shared_ptr<ui::Window> window;
};

TEST_F(MainScreenTest, TitleMovesOnceThenTheContentFollowsDiscovery) {
  EXPECT_EQ(controller->titleLabel->text(), "Pavonar+");
  EXPECT_EQ(controller->currentView(), nullptr);
  EXPECT_EQ(controller->discoveryStarts, 0);  // first run: the introduction starts it

  // Nothing found within 10 s: the not-found view.
  controller->check();
  EXPECT_TRUE(controller->moveDone());
  ASSERT_TRUE(shown<NotFoundView>());
  EXPECT_FALSE(controller->menuView->isHidden());
  EXPECT_TRUE(controller->subtitleLabel->isHidden());
  EXPECT_FALSE(controller->disconnectButton->isEnabled());

  // The first device replaces it with the list; a lost one with the not-found view again.
  auto roku = device("192.0.2.10");
  controller->devices = {roku};
  controller->discoveryManagerDidFindDevice(nullptr, roku);
  auto list = shown<DevicesView>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->numberOfRows(), 2);
  controller->devices = {};
  controller->discoveryManagerDidLoseDevice(nullptr, roku);
  EXPECT_TRUE(shown<NotFoundView>());
}

TEST_F(MainScreenTest, FirstDeviceMovesTheTitleToTheList) {
  auto roku = device("192.0.2.10");
  controller->devices = {roku};
  controller->discoveryManagerDidFindDevice(nullptr, roku);
  EXPECT_TRUE(controller->moveDone());
  EXPECT_TRUE(shown<DevicesView>());
}

// The picker stays while other devices come and go; only the loss of the chosen one, or
// Disconnect, takes it back to the list.
TEST_F(MainScreenTest, PickerGivesWayOnlyToTheChosenDevicesLoss) {
  auto chosen = device("192.0.2.10");
  auto other = device("192.0.2.11", {"Bedroom", "Roku Express", "3900X"});
  controller->devices = {chosen, other};
  controller->check();
  ASSERT_TRUE(shown<DevicesView>());
  controller->_deviceID = "192.0.2.10";
  controller->_friendlyName = "Living Room";
  controller->didSelectDevice2(nullptr);
  auto picker = shown<PickerView>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->friendlyNameLabel->text(), "Living Room");
  EXPECT_TRUE(controller->disconnectButton->isEnabled());

  controller->discoveryManagerDidFindDevice(nullptr, device("192.0.2.12"));
  controller->discoveryManagerDidUpdateDevice(nullptr, other);
  controller->devices = {chosen};
  controller->discoveryManagerDidLoseDevice(nullptr, other);
  EXPECT_EQ(controller->currentView(), picker);

  controller->discoveryManagerDidLoseDevice(nullptr, chosen);
  EXPECT_TRUE(shown<DevicesView>());

  controller->didSelectDevice2(nullptr);
  ASSERT_TRUE(shown<PickerView>());
  controller->disconnectButton->click();
  EXPECT_TRUE(shown<DevicesView>());
}

TEST_F(MainScreenTest, RowsShowNamesAsPlainBoundedTextAndPostTheSelection) {
  const std::string longName(300, 'x');
  controller->devices = {device("192.0.2.10", {"Living Room", "Roku Ultra", "4800X"}),
                         device("192.0.2.11", {"<b>Den</b>", std::nullopt, "3900X"}),
                         device("192.0.2.12", {longName, "Roku 3", std::nullopt}),
                         device("192.0.2.13", {"Same", "4200X", "4200X"})};
  net::set_wifi_name_source([](const std::string&) { return std::nullopt; });
  controller->check();
  auto list = shown<DevicesView>();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->numberOfRows(), 5);
  EXPECT_EQ(list->rowTitle(0), "Living Room");
  EXPECT_EQ(list->rowSubtitle(0), "Roku Ultra 4800X");
  EXPECT_EQ(list->rowTitle(1), "<b>Den</b>");
  EXPECT_EQ(list->rowSubtitle(1), "unknown 3900X");
  EXPECT_EQ(list->rowTitle(2), longName);
  EXPECT_EQ(list->rowSubtitle(2), "Roku 3 ");
  EXPECT_EQ(list->rowSubtitle(3), "4200X ");
  EXPECT_EQ(list->rowTitle(4), "Connect via QR Code");

  // The heading: the Wi-Fi network's name, plain; a computer on a cable says so.
  const struct {
    std::optional<std::string> wifiName;
    net::LinkKind link;
    const char* heading;
  } headings[] = {
      {"Home <Net>", net::LinkKind::wireless, "Home <Net>"},
      {std::nullopt, net::LinkKind::wireless, "Connected"},  // the name cannot be read
      {std::nullopt, net::LinkKind::cable, "Connected by cable"},
      {std::nullopt, net::LinkKind::other, "Connected"},  // a tunnel or a modem
  };
  for (const auto& h : headings) {
    SCOPED_TRACE(h.heading);
    net::set_wifi_name_source([&](const std::string& role) { return role == "en0" ? h.wifiName : std::nullopt; });
    net::set_link_kind_source([&](const std::string& role) { return role == "en0" ? h.link : net::LinkKind::other; });
    list->initialize(list->devices);
    EXPECT_EQ(list->ssidLabel->text().toStdString(), h.heading);
  }
  net::set_wifi_name_source(nullptr);
  net::set_link_kind_source(nullptr);

  // Each row: its image, the title, the subtitle on a line of its own; assistive technology
  // reads the whole title as the row's name and the subtitle as its description.
  struct Row {
    std::string image, title, subtitle;
  };
  const std::vector<Row> rows = {{"cast", "Living Room", "Roku Ultra 4800X"},
                                 {"cast", "<b>Den</b>", "unknown 3900X"},
                                 {"cast", longName, "Roku 3 "},
                                 {"cast", "Same", "4200X "},
                                 {"746-plus-circle", "Connect via QR Code", ""}};
  ASSERT_EQ(list->tableView->number_of_rows_in_section(0), int(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].title);
    auto cell = list->tableView->cell_for_row_at_index_path({0, int(i)});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->image_view()->image_name(), rows[i].image);
    EXPECT_TRUE(cell->image_view()->image());
    EXPECT_EQ(cell->text_label()->text(), rows[i].title);
    EXPECT_EQ(cell->detail_text_label()->text(), rows[i].subtitle);
    EXPECT_EQ(cell->accessible_name(), rows[i].title);
    EXPECT_EQ(cell->accessible_description(), rows[i].subtitle);
    EXPECT_LT(cell->text_label()->widget()->geometry().bottom(), cell->detail_text_label()->widget()->geometry().top());
  }

  std::vector<foundation::Notification> posted;
  auto& center = foundation::NotificationCenter::default_center();
  int owner = 0;
  for (const char* name : {kDidSelectDeviceNotification, kConnectNotification})
    center.add_observer_for(&owner, name, nullptr, [&](const foundation::Notification& n) { posted.push_back(n); });
  // A tap selects the row, which is deselected again at once (the fade is only drawn).
  for (int row : {2, 4}) {
    ASSERT_TRUE(list->tableView->tap_row({0, row}));
    EXPECT_FALSE(list->tableView->index_path_for_selected_row());
  }
  ASSERT_TRUE(wait_until([&] { return posted.size() == 2; }));
  center.remove_observers(&owner);
  EXPECT_EQ(posted[0].name, kDidSelectDeviceNotification);
  EXPECT_EQ(posted[0].object, list->devices[2]);
  EXPECT_EQ(posted[0].user_info,
            (nlohmann::ordered_json{{"deviceID", "192.0.2.12"}, {"friendlyName", longName}, {"modelName", "Roku 3 "}}));
  EXPECT_EQ(posted[1].name, kConnectNotification);
  EXPECT_EQ(posted[1].object, nullptr);
}

// The menu (after the title's move) leads to the support menu; the social row, shown only
// with the picker, to the maker's pages and apps. Each control is found and pressed by its
// accessible name, as a screen reader does.
TEST_F(MainScreenTest, MenuAndSocialRowReachTheSupportActions) {
  controller->devices = {device("192.0.2.10")};
  controller->check();
  ASSERT_TRUE(shown<DevicesView>());
  QWidget* screen = window->widget();
  EXPECT_TRUE(controller->menuView->isVisible());
  EXPECT_FALSE(controller->socialView->isVisible());
  auto presentedAlert = [&]() {
    std::shared_ptr<ui::AlertController> alert;
    wait_until([&] {
      alert = std::dynamic_pointer_cast<ui::AlertController>(controller->presented_view_controller());
      return alert && !alert->is_being_presented();
    }, 5s);
    return alert;
  };
  auto dismiss = [&] {
    controller->dismiss_view_controller(false);
    ASSERT_TRUE(wait_until([&] { return controller->presented_view_controller() == nullptr; }));
  };
  ASSERT_TRUE(pavonar::test::press_accessible(pavonar::test::find_accessible(screen, "Support", QAccessible::Button)));
  auto menu = presentedAlert();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), "Before Contacting Support");
  dismiss();

  controller->_friendlyName = "Living Room";
  controller->showPickerView();
  ASSERT_TRUE(shown<PickerView>());
  EXPECT_TRUE(controller->socialView->isVisible());
  for (const char* name : {"Facebook", "Twitter", "YouTube", "Instagram", "Lorivane", "Kestrav", "Rate"}) {
    SCOPED_TRACE(name);
    QAccessibleInterface* element = pavonar::test::find_accessible(screen, name, QAccessible::Button);
    ASSERT_TRUE(element);
    EXPECT_TRUE(element->object()->property("visible").toBool());
    EXPECT_TRUE(static_cast<QWidget*>(element->object())->focusPolicy() & Qt::TabFocus);
  }
  struct Sharing {
    const char* button;
    const char* share;
  };
  for (Sharing row : {Sharing{"Facebook", "Share this app on Facebook"}, Sharing{"Twitter", "Share this app on Twitter"}}) {
    SCOPED_TRACE(row.button);
    ASSERT_TRUE(pavonar::test::press_accessible(pavonar::test::find_accessible(screen, row.button, QAccessible::Button)));
    auto sheet = presentedAlert();
    ASSERT_TRUE(sheet);
    ASSERT_FALSE(sheet->actions().empty());
    EXPECT_EQ(sheet->actions().front()->title(), row.share);
    dismiss();
  }
  // Back to the list: the social row goes with the picker.
  controller->disconnectClicked(nullptr);
  ASSERT_TRUE(shown<DevicesView>());
  EXPECT_FALSE(controller->socialView->isVisible());
}

// A name wider than the window is elided in its row and in the picker, whole in the tooltip
// and the accessible name, and never gives the list a horizontal scroll bar; a short one has
// no tooltip.
TEST_F(MainScreenTest, LongNamesAreElidedWithTheWholeNameInTheTooltip) {
  const std::string longName = "The Roku in the big living room downstairs, beside the fireplace and the window";
  controller->devices = {device("192.0.2.10", {longName, "Roku Ultra", "4800X"}),
                         device("192.0.2.11", {"Den", "Roku Express", "3930X"})};
  controller->check();
  auto list = shown<DevicesView>();
  ASSERT_TRUE(list);
  auto* area = static_cast<QScrollArea*>(list->tableView->widget());
  auto longRow = list->tableView->cell_for_row_at_index_path({0, 0});
  auto shortRow = list->tableView->cell_for_row_at_index_path({0, 1});
  ASSERT_TRUE(wait_until([&] { return longRow->text_label()->shown_text() != longName; }));
  EXPECT_THAT(longRow->text_label()->shown_text(), ::testing::EndsWith("…"));
  EXPECT_LE(longRow->text_label()->widget()->geometry().right(), area->viewport()->width());
  EXPECT_EQ(longRow->accessible_name(), longName);
  EXPECT_EQ(longRow->tool_tip(), longName + "\nRoku Ultra 4800X");
  EXPECT_EQ(shortRow->text_label()->shown_text(), "Den");
  EXPECT_EQ(shortRow->tool_tip(), "");
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_LE(area->widget()->width(), area->viewport()->width());

  // The picker, for a name longer still.
  const std::string longerName = longName + ", facing the garden and the old oak tree";
  controller->_deviceID = "192.0.2.10";
  controller->_friendlyName = longerName;
  controller->didSelectDevice2(nullptr);
  auto picker = shown<PickerView>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->friendlyNameLabel->widget()->accessibleName().toStdString(), longerName);
  EXPECT_EQ(picker->friendlyNameLabel->widget()->toolTip().toStdString(), longerName);
}

// "Connect via QR Code" opens the QR connection's dialog on the main screen: the Connect
// dialog, or the Wi-Fi alert on a machine without a network address.
TEST_F(MainScreenTest, ConnectRowOpensTheQrConnectionDialog) {
  controller->devices = {device("192.0.2.10")};
  controller->check();
  auto list = shown<DevicesView>();
  ASSERT_TRUE(list);
  list->didSelectRow(list->numberOfRows() - 1);
  std::shared_ptr<ui::AlertController> alert;
  ASSERT_TRUE(wait_until([&] {
    return (alert = std::dynamic_pointer_cast<ui::AlertController>(controller->presented_view_controller())) != nullptr;
  }));
  EXPECT_THAT(alert->title(), ::testing::AnyOf("Connect", "Not connected to Wi-Fi"));
}

// Scanning a receiver's code through the main screen: the connect row, the Connect dialog's
// "Scan QR Code", the camera stand-in's picture through the real decoder, the hand-off.
class MainScreenQrTest : public MainScreenTest {
 protected:
  // Opens the scanner the way a person does. A machine without an own address gets the
  // Wi-Fi alert in place of the Connect dialog; the scan then starts as its button would.
  void scanFromTheConnectRow() {
    controller->devices = {device("192.0.2.10")};
    controller->check();
    auto list = shown<DevicesView>();
    ASSERT_TRUE(list);
    list->didSelectRow(list->numberOfRows() - 1);
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    if (alert->title() == "Connect") {
      ASSERT_TRUE(alert->tap_action("Scan QR Code"));
      return;
    }
    ASSERT_EQ(alert->title(), "Not connected to Wi-Fi");
    ASSERT_TRUE(alert->tap_action("OK"));
    ASSERT_TRUE(wait_until([&] { return controller->presented_view_controller() == nullptr; }));
    controller->scan(nullptr);
  }
  // The alert the screen presents once it is there, the one titled `title` when given.
  std::shared_ptr<ui::AlertController> presentedAlert(const std::string& title = {}) {
    std::shared_ptr<ui::AlertController> alert;
    wait_until([&] {
      alert = std::dynamic_pointer_cast<ui::AlertController>(controller->presented_view_controller());
      return alert && !alert->is_being_presented() && (title.empty() || alert->title() == title);
    });
    return alert;
  }
  // A receiver code of the bundle's second origin.
  static std::string rokuCode(const std::string& query) {
    return web_addresses().receiver_qr_origins.at(1) + "/download9?" + query;
  }
  static std::shared_ptr<foundation::UserDefaults> shared() {
    return foundation::UserDefaults::suite(common::kSuiteName);
  }
  // The picker, once the hand-off has shown it.
  std::shared_ptr<PickerView> handedOffPicker() {
    std::shared_ptr<PickerView> picker;
    wait_until([&] { return (picker = std::dynamic_pointer_cast<PickerView>(controller->currentView())) != nullptr; },
               30s);
    return picker;
  }

  pavonar::test::ScopedEnv noForcedAuthorization{ui::kCameraAuthorizationEnv, std::nullopt};
};

class MainScreenQrFrames : public MainScreenQrTest, public ::testing::WithParamInterface<pavonar::test::QrFrame> {};

TEST_P(MainScreenQrFrames, ScannedRokuIsHandedOffToTheBroadcast) {
  const std::string code = rokuCode("m=Roku%20Express&rokuIP=192.0.2.20&n=Living%20Room");
  const QImage frame = pavonar::test::qr_frame(code, GetParam());
  ASSERT_FALSE(frame.isNull()) << "qrencode is missing (tools/install-deps.sh installs it)";
  pavonar::test::ScopedEnv camera(ui::kCameraFileEnv, pavonar::test::save_frame(frame, "tv").string());
  ASSERT_NO_FATAL_FAILURE(scanFromTheConnectRow());

  auto picker = handedOffPicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->friendlyNameLabel->text(), "Living Room");
  EXPECT_EQ(shared()->string_for_key(common::kDeviceID), "192.0.2.20");
  EXPECT_EQ(shared()->string_for_key(common::kFriendlyName), "Living Room");
  EXPECT_EQ(shared()->string_for_key(common::kModelName), "Roku Express");
  EXPECT_TRUE(shared()->bool_for_key(common::kManualConnected));
  // The scanner has gone.
  EXPECT_TRUE(wait_until([&] { return controller->presented_view_controller() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Frames, MainScreenQrFrames,
                         ::testing::Values(pavonar::test::QrFrame::rotated, pavonar::test::QrFrame::small,
                                           pavonar::test::QrFrame::noisy));

// Two codes in one picture give two results of one scan: the first is handed off, the
// second is ignored, as are the still picture's later frames.
TEST_F(MainScreenQrTest, TwoResultsOfOneScanHandOffOnce) {
  const QImage frame = pavonar::test::qr_frame_pair(rokuCode("rokuIP=192.0.2.21&n=Den"),
                                                    rokuCode("rokuIP=192.0.2.22&n=Kitchen"));
  ASSERT_FALSE(frame.isNull()) << "qrencode is missing (tools/install-deps.sh installs it)";
  // The order in which the decoder reports them.
  const auto results = ui::decode_qr_codes(frame);
  ASSERT_EQ(results.size(), 2u);
  const std::string first = results[0].find("192.0.2.21") != std::string::npos ? "192.0.2.21" : "192.0.2.22";
  pavonar::test::ScopedEnv camera(ui::kCameraFileEnv, pavonar::test::save_frame(frame, "two").string());
  ASSERT_NO_FATAL_FAILURE(scanFromTheConnectRow());

  ASSERT_TRUE(handedOffPicker());
  ASSERT_TRUE(wait_until([&] { return controller->presented_view_controller() == nullptr; }));
  pavonar::test::run_on_main([] {});
  EXPECT_EQ(shared()->string_for_key(common::kDeviceID), first);
  EXPECT_EQ(controller->_deviceID, first);
}

// On a machine without a camera the scan ends in an alert that says so, not in a black
// scanner window.
TEST_F(MainScreenQrTest, WithoutACameraTheScanSaysSo) {
  const auto noDevices = pavonar::test::home() / "no-video-devices";
  std::filesystem::create_directories(noDevices);
  pavonar::test::ScopedEnv devices(ui::kVideoDeviceDirEnv, noDevices.string());
  pavonar::test::ScopedEnv noStandIn(ui::kCameraFileEnv, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(scanFromTheConnectRow());
  auto alert = presentedAlert("No camera found");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "No camera found");
  EXPECT_THAT(alert->action_titles(), ElementsAre("OK"));
  EXPECT_EQ(controller->_deviceID, "");
}

constexpr const char* kBroadcasting = "Broadcasting. The broadcast goes on when Pavonar is closed.";

// The picker's line as a screen reader reads it.
std::string spoken(const ui::BroadcastPickerView& picker) {
  auto* line = picker.widget()->findChild<QLabel*>("broadcastStatus");
  auto* element = line ? QAccessible::queryAccessibleInterface(line) : nullptr;
  return element ? element->text(QAccessible::Name).toStdString() : "(no line)";
}

// The picker starts the broadcast program and stops it; a press asks for a review a second
// later; a failed broadcast says why on the screen.
TEST_F(MainScreenTest, PickerStartsAndStopsTheBroadcast) {
  int reviews = 0;
  controller->requestReviewHook = [&] { ++reviews; };
  controller->_friendlyName = "Living Room";
  controller->showPickerView();  // no Roku chosen: the broadcast waits for a local receiver
  auto picker = shown<PickerView>();
  ASSERT_TRUE(picker);
  auto& system = *picker->systemBroadcastPickerView;
  EXPECT_EQ(system.button_title(), "Start Broadcast");
  EXPECT_EQ(system.status_text(), "Not broadcasting.");

  system.button()->click();
  EXPECT_TRUE(system.is_broadcasting());
  EXPECT_EQ(system.button_title(), "Stop Broadcast");
  EXPECT_EQ(system.button()->accessibleName(), "Stop Broadcast");
  EXPECT_TRUE(wait_until([&] { return reviews == 1; }, 5s));
  // Once its first picture is there.
  EXPECT_TRUE(wait_until([&] { return spoken(system) == kBroadcasting; }, 20s)) << spoken(system);

  system.button()->click();
  EXPECT_TRUE(wait_until([&] { return !system.is_broadcasting(); }, 20s));
  EXPECT_EQ(system.status_text(), "Not broadcasting.");
}

TEST_F(MainScreenTest, PickerShowsWhyABroadcastFailed) {
  pavonar::test::ScopedEnv display("DISPLAY", ":4242");
  auto* picker = showPickerLaunching(pavonar::test::bin_dir() / "pavonar-broadcast", {"--video", "x11", "--audio", "none"});
  ASSERT_TRUE(picker);
  auto& system = *picker;
  system.press();
  ASSERT_TRUE(wait_until([&] { return system.status_text().find("failed") != std::string::npos; }, 20s));
  EXPECT_EQ(system.status_text(),
            "The broadcast failed (exit status 2): Screen capture failed: cannot open display :4242");
  EXPECT_EQ(system.button_title(), "Start Broadcast");
}

// Cancelling the desktop's "Screen Share" dialog is the user's choice: the picker says no
// screen was chosen, not that the broadcast failed. (A shell stands in for the broadcast,
// ending as pavonar-broadcast does then.)
TEST_F(MainScreenTest, PickerSaysNoScreenWasChosenWhenTheDialogWasCancelled) {
  const std::string said = replaykit::no_screen_chosen_message();
  auto* picker = showPickerLaunching(
      "/bin/sh", {"-c", "echo \"$0\" >&2; exit " + std::to_string(replaykit::BroadcastHost::kExitDeclined), said});
  ASSERT_TRUE(picker);
  auto& system = *picker;
  system.press();
  ASSERT_TRUE(wait_until([&] { return spoken(system) == said; }, 20s)) << spoken(system);
  EXPECT_EQ(system.button_title(), "Start Broadcast");
}

// "Send sound" is on but no sound server answers: the broadcast goes on without sound, and
// the picker says so and why, for as long as the user wants the sound.
TEST_F(MainScreenTest, PickerSaysTheTVGetsNoSoundAndWhy) {
  pavonar::test::ScopedEnv noServer("PULSE_SERVER", "unix:" + (pavonar::test::home() / "no-sound-server").string());
  auto settings = foundation::UserDefaults::suite(common::kSuiteName);
  settings->set_bool(common::kAudio, true);
  settings->synchronize();
  // The sound as the app's broadcasts have it: not named, so the default.
  auto* picker = showPickerLaunching(pavonar::test::bin_dir() / "pavonar-broadcast", {"--video", "synthetic:64x36@5"});
  ASSERT_TRUE(picker);
  auto& system = *picker;
  system.press();
  ASSERT_TRUE(wait_until([&] { return spoken(system).rfind("Broadcasting.", 0) == 0; }, 20s)) << spoken(system);
  EXPECT_THAT(spoken(system), ::testing::MatchesRegex("Broadcasting\\. The TV gets no sound: no sound server answered "
                                                      "\\(.+\\)\\. The broadcast goes on when Pavonar is closed\\."));
  EXPECT_TRUE(system.is_broadcasting());

  // "Send sound" switched off: no sound is missing.
  settings->set_bool(common::kAudio, false);
  settings->synchronize();
  EXPECT_TRUE(wait_until([&] { return spoken(system) == kBroadcasting; }, 5s)) << spoken(system);
}

// While the desktop's "Screen Share" dialog is unanswered the picker says the screen is
// being chosen, until the broadcast has its first picture. What a broadcast says counts only
// while the process that said it runs. (The broadcast stands in as a plain process; the
// state is written as pavonar-broadcast writes it.)
TEST_F(MainScreenTest, PickerSaysTheScreenIsBeingChosenUntilTheFirstPicture) {
  const auto statePath = foundation::paths::settings_dir() / "broadcast.state";
  std::filesystem::create_directories(statePath.parent_path());
  // Left by a broadcast that has ended.
  ASSERT_TRUE(replaykit::write_broadcast_state(statePath, {::getpid(), replaykit::ScreenState::live, ""}));
  auto* picker = showPickerLaunching("/bin/sleep", {"60"});
  ASSERT_TRUE(picker);
  auto& system = *picker;
  system.press();
  ASSERT_TRUE(system.is_broadcasting());
  EXPECT_EQ(spoken(system), "Starting the broadcast…");

  const pid_t pid = controller->broadcastLauncher()->status().pid;
  ASSERT_TRUE(replaykit::write_broadcast_state(statePath, {pid, replaykit::ScreenState::choosing, ""}));
  system.refresh();
  EXPECT_EQ(spoken(system),
            "The screen is being chosen: choose the screen to mirror in the desktop's \"Screen Share\" dialog.");
  EXPECT_EQ(system.button_title(), "Stop Broadcast");

  ASSERT_TRUE(replaykit::write_broadcast_state(statePath, {pid, replaykit::ScreenState::live, ""}));
  system.refresh();
  EXPECT_EQ(spoken(system), kBroadcasting);
}

constexpr const char* kNotAnswering = "Not answering on the network. The broadcast goes on until you stop it.";

// While a broadcast runs, losing the chosen Roku leaves the picker and its Stop: it says the
// Roku is not answering until it is found again, and gives way to the list of what is left
// once the broadcast ends while the Roku is still lost. (The broadcast stands in as a plain
// process.)
TEST_F(MainScreenTest, PickerKeepsItsStopWhileTheBroadcastsRokuIsLost) {
  controller->requestReviewHook = [] {};
  auto chosen = device("192.0.2.10");
  auto other = device("192.0.2.11", {"Bedroom", "Roku Express", "3900X"});
  controller->devices = {chosen, other};
  controller->check();
  controller->_deviceID = "192.0.2.10";
  controller->_friendlyName = "Living Room";
  auto* system = showPickerLaunching("/bin/sleep", {"60"});
  ASSERT_TRUE(system);
  auto picker = shown<PickerView>();
  system->press();
  ASSERT_TRUE(system->is_broadcasting());
  auto marked = [&] { return pavonar::test::find_accessible(picker->widget(), kNotAnswering) != nullptr; };
  EXPECT_FALSE(marked());

  controller->devices = {other};
  controller->discoveryManagerDidLoseDevice(nullptr, chosen);
  EXPECT_TRUE(controller->currentView() == picker) << "the picker gave way";
  EXPECT_EQ(system->button_title(), "Stop Broadcast");
  EXPECT_TRUE(marked());

  // A blink: back on the network, and lost again.
  controller->devices = {chosen, other};
  controller->discoveryManagerDidFindDevice(nullptr, chosen);
  EXPECT_FALSE(marked());
  controller->devices = {other};
  controller->discoveryManagerDidLoseDevice(nullptr, chosen);
  EXPECT_TRUE(controller->currentView() == picker) << "the picker gave way";

  system->press();
  auto list = shown<DevicesView>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->numberOfRows(), 2);
}

// Opened while a broadcast runs (the app was closed during it): the broadcast's picker with
// the Roku of the shared settings, marked until discovery finds that Roku, so the Stop is at
// hand even for a Roku gone for good.
TEST_F(MainScreenTest, OpenedDuringABroadcastTheAppShowsItsPicker) {
  auto settings = foundation::UserDefaults::suite(common::kSuiteName);
  settings->set_string(common::kDeviceID, "192.0.2.10");
  settings->set_string(common::kFriendlyName, "Living Room");
  settings->synchronize();
  controller->setBroadcastLauncher(std::make_shared<replaykit::BroadcastLauncher>(
      "/bin/sleep", std::vector<std::string>{"60"}, foundation::paths::settings_dir()));
  std::string problem;
  ASSERT_TRUE(controller->broadcastLauncher()->start(problem)) << problem;
  auto chosen = device("192.0.2.10");
  controller->devices = {device("192.0.2.11", {"Bedroom", "Roku Express", "3900X"})};

  controller->check();
  auto picker = shown<PickerView>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->friendlyNameLabel->text(), "Living Room");
  EXPECT_EQ(picker->systemBroadcastPickerView->button_title(), "Stop Broadcast");
  EXPECT_TRUE(pavonar::test::find_accessible(picker->widget(), kNotAnswering));
  controller->devices.push_back(chosen);
  controller->discoveryManagerDidFindDevice(nullptr, chosen);
  EXPECT_FALSE(pavonar::test::find_accessible(picker->widget(), kNotAnswering));
}

}  // namespace
}  // namespace pavonar::app

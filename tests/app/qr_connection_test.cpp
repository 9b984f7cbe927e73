// The QR-code connection: the Connect dialog, the camera's permission alerts and what a
// scanned text leads to.
#include "app/qr_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/access_alert_texts.h"
#include "app/sibling_apps.h"
#include "platform/device/device.h"
#include "platform/ui/camera_authorization.h"
#include "screen_fixture.h"
#include "support/qr_images.h"
#include "support/scoped_env.h"
#include "test_addresses.h"

namespace pavonar::app {
namespace {

using ::testing::ElementsAre;
using testing::ScreenTest;

// A scanner screen that never starts a camera; the tests report its results by hand.
class QuietScanner : public ui::QRCodeScannerViewController {
 public:
  using QRCodeScannerViewController::QRCodeScannerViewController;
  // The base's version is deliberately not called, so nothing is read from a camera and results
  // come from direct calls to qrScannerDidScanResult.
  void viewDidLoad() override {}
};

WebAddresses addresses() {
  WebAddresses a = testing::test_addresses();
  a.receiver_qr_origins = {"https://maker.example.com", "https://go.maker.example.com", "https://maker.example.net"};
  a.app_store_page = "https://store.example.com/app/1";
  return a;
}

class QrConnectionTest : public ScreenTest {
 protected:
  // The base is set up first because makeConnection passes the main screen to both the router and
  // the connection.
  void SetUp() override {
    ScreenTest::SetUp();
    makeConnection(true);
  }

  // Builds a router and a connection whose hooks write into the fixture's fields, so the tests can
  // read what the connection asked for. A second call replaces both objects. With quietScanner
  // false the makeScanner hook stays unset, and the connection presents a scanner that works from
  // a camera source.
  void makeConnection(bool quietScanner) {
    router = std::make_unique<SiblingAppRouter>(main, std::weak_ptr<ui::StoreProductViewControllerDelegate>(),
                                                addresses());
    QrConnectionHooks hooks;
    // The whole selection is stored each time, but the separate manualConnected field changes only
    // when the selection carries a value. A later selection without one therefore leaves the
    // earlier answer standing, so tests that need to know about one particular selection look at
    // selection itself.
    hooks.setSelection = [this](const QrSelection& s) {
      selection = s;
      if (s.manualConnected) manualConnected = *s.manualConnected;
    };
    hooks.handOff = [this] { ++handOffs; };
    hooks.installReceiver = [this](const ui::ResponderPtr&) { ++installDialogs; };
    // The router is looked up through the fixture when the hook runs, so the call reaches the
    // router of the latest makeConnection.
    hooks.appStoreSiblingBrowser = [this](const std::string& key) { router->appStoreSiblingBrowser(key); };
    hooks.appStoreSiblingFireTV = [this] { router->appStoreSiblingFireTV(); };
    hooks.questionClicked = [this] { ++supportMenus; };
    // Read at the time of the call, so a test can change ownAddress after the connection has been
    // made.
    hooks.ownAddress = [this] { return ownAddress; };
    if (quietScanner)
      hooks.makeScanner = [](std::weak_ptr<ui::QRCodeScannerDelegate> delegate) {
        return std::make_shared<QuietScanner>(std::move(delegate));
      };
    qr = QrConnection::make(main, hooks, addresses());
  }

  // Runs the scanner of a scan that has been shown and reports `texts` as its results.
  std::shared_ptr<QuietScanner> scanAndReport(const std::vector<std::string>& texts) {
    // Starts a new scan and hands the texts over one after another to the same scanner. It returns
    // null when no quiet scanner came up; a test that needs the scanner afterwards has to assert
    // the result.
    qr->scan(nullptr);
    auto scanner = presented<QuietScanner>();
    if (!scanner) return nullptr;
    for (const auto& text : texts) qr->qrScannerDidScanResult(scanner, text);
    return scanner;
  }

  // Finds alerts of the AlertView kind, which the tests look up in the list of visible views,
  // while AlertController alerts are found with presented. It waits because the alert need not be
  // up when the scan's report returns, takes the last one in the list, and gives null if none
  // appears in time.
  ui::AlertViewPtr shownAlertView() {
    ui::AlertViewPtr shown;
    test::wait_until([&] {
      auto all = ui::AlertView::visible_alert_views();
      if (!all.empty()) shown = all.back();
      return shown != nullptr;
    });
    return shown;
  }

  // The default for every test here, so that scan goes on to the scanner without depending on the
  // camera of the computer running the tests. CameraPermission sets its own status over it.
  test::ScopedEnv authorized{ui::kCameraAuthorizationEnv, "authorized"};
  std::unique_ptr<SiblingAppRouter> router;
  std::shared_ptr<QrConnection> qr;
  std::string ownAddress = "192.168.1.10";
  // Stays empty until the setSelection hook runs, which lets a test tell that no selection was
  // made from one with empty texts.
  std::optional<QrSelection> selection;
  bool manualConnected = false;
  int handOffs = 0, installDialogs = 0, supportMenus = 0;
};

TEST_F(QrConnectionTest, WithoutAnOwnAddressTheDialogIsNotOffered) {
  ownAddress = "0.0.0.0";
  qr->connect(nullptr);
  auto alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Not connected to Wi-Fi");
  EXPECT_EQ(alert->message(), "Please connect to the same Wi-Fi network as your Roku.");
  ASSERT_THAT(alert->action_titles(), ElementsAre("OK"));
  EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::cancel);
}

TEST_F(QrConnectionTest, TheConnectDialogLeadsToInstallationOrScanner) {
  qr->connect(nullptr);
  auto dialog = presented<ui::AlertController>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), "Connect");
  EXPECT_EQ(dialog->message(), connectMessage());
  ASSERT_THAT(dialog->action_titles(), ElementsAre("Cancel", "Install Receiver Channel", "Scan QR Code"));
  EXPECT_EQ(dialog->actions()[0]->style(), ui::AlertActionStyle::cancel);
  ASSERT_TRUE(dialog->tap_action("Install Receiver Channel"));
  // The hook may run after tap_action has returned, so the count is waited for and not read at
  // once.
  ASSERT_TRUE(test::wait_until([&] { return installDialogs == 1; }));
  // The dialog comes over what the main screen presents.
  auto over = std::make_shared<ui::ViewController>();
  // With another screen already on top of main, the dialog has to be presented by that screen.
  // Looking it up with presented_by(over) checks who presents it, not just that it exists.
  main->present_view_controller(over, false);
  qr->connect(nullptr);
  auto alert = presented_by<ui::AlertController>(over);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Connect");
}

// One camera status and what scan must show for it. An empty title selects the scanner branch of
// the test, and then message and buttons are not looked at. The message may hold the placeholders
// {dev} and {user}, which the test fills in.
struct Permission {
  const char* status;
  std::string title;  // empty: the scanner
  std::string message;
  std::vector<std::string> buttons;
};

// Lets a failing case be reported by its status, as googletest would otherwise print the struct as
// raw bytes.
void PrintTo(const Permission& p, std::ostream* os) { *os << p.status; }

class CameraPermission : public QrConnectionTest, public ::testing::WithParamInterface<Permission> {};

// Every alert offers OK alone: the desktop has no settings page to send the user to, so the
// alert says what this computer needs.
TEST_P(CameraPermission, GivesItsAlertOrTheScanner) {
  const Permission& p = GetParam();
  // Declared inside the test, so it takes effect after the fixture's "authorized" and ends before
  // it.
  test::ScopedEnv env(ui::kCameraAuthorizationEnv, p.status);
  const auto dev = test::home() / "dev";
  std::filesystem::create_directories(dev);
  // The nodes are plain empty files in a private directory. video1 is created before video0, while
  // the denied message expects video0 first, so the message must list the devices by name and not
  // by creation.
  for (const char* node : {"video1", "video0"}) std::ofstream(dev / node) << "";
  test::ScopedEnv devices(ui::kVideoDeviceDirEnv, dev.string());
  qr->scan(nullptr);
  if (p.title.empty()) {
    auto scanner = presented<QuietScanner>();
    ASSERT_TRUE(scanner);
    // The scanner must report to the connection itself, or a scanned code would lead nowhere.
    EXPECT_EQ(scanner->delegate(), qr);
    return;
  }
  auto alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  std::string message = p.message;
  // The directory and the user name differ between computers, so they are put in at run time. The
  // inner loop repeats until no placeholder is left, since the denied message names {dev} twice:
  // "({dev}/video0, {dev}/video1)".
  for (auto [placeholder, value] : {std::pair{std::string("{dev}"), dev.string()},
                                    std::pair{std::string("{user}"), device::user_name()}})
    for (auto at = message.find(placeholder); at != std::string::npos; at = message.find(placeholder))
      message.replace(at, placeholder.size(), value);
  EXPECT_EQ(alert->title(), p.title);
  EXPECT_EQ(alert->message(), message);
  EXPECT_EQ(alert->action_titles(), p.buttons);
  EXPECT_EQ(alert->action_titled("OK")->style(), ui::AlertActionStyle::cancel);
  ASSERT_TRUE(alert->tap_action("OK"));
  // Tapping OK must neither leave a screen behind nor, as the next check shows, open any address.
  EXPECT_TRUE(nothing_presented());
  EXPECT_THAT(opener->opened(), ::testing::IsEmpty());
}

// A status of not_determined is expected to reach the scanner just like authorized. The fake
// device nodes exist for every row, so "unavailable" must give its alert because of the status,
// even though there are nodes to be found.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CameraPermission,
    ::testing::Values(
        Permission{"authorized", "", "", {}}, Permission{"not_determined", "", "", {}},
        Permission{"restricted", "Please check parental controls for Camera",
                   "In order to scan the QR Code you have to check parental controls for Camera. \n\nThe use of the "
                   "camera is restricted on this computer. Please ask its administrator to allow you the camera.",
                   {"OK"}},
        Permission{"denied", "Please grant permission to Camera",
                   "In order to scan the QR Code you have to grant permission to Camera.\n\nThis computer does not "
                   "let you open the camera ({dev}/video0, {dev}/video1). Your user must be allowed to use it: on most "
                   "distributions, by being in the \"video\" group. An administrator can add you with:\n\nsudo "
                   "usermod -aG video {user}\n\nThen log out and log in again.",
                   {"OK"}},
        Permission{"unavailable", "No camera found",
                   "Please connect a camera to scan the QR Code, which is displayed in the Receiver Channel on your "
                   "TV screen.",
                   {"OK"}}));

// Inside a sandbox the desktop's permission for the app is what helps, not the user's groups.
TEST(AccessAlertTexts, InASandboxNameTheDesktopsPermissionForTheApp) {
  // The user name is passed in but must not turn up in the text, because joining a group would not
  // help inside the sandbox.
  EXPECT_EQ(cameraDeniedMessage({"/dev/video0"}, "org.example.Pavonar", "alice"),
            "In order to scan the QR Code you have to grant permission to Camera.\n\nPavonar runs in a sandbox "
            "(Flatpak), which does not let it open the camera (/dev/video0). Allow Pavonar to use the camera in your "
            "desktop's settings for apps (its camera or device permission), then start Pavonar again.");
  // The id passed in ends the flatpak command, so the user can copy the command as it stands.
  EXPECT_EQ(localNetworkDeniedMessage("org.example.Pavonar"),
            "Please grant permission to access your local network.\n\nAvahi, the service of this computer that finds "
            "devices on your local network, refused to search for Pavonar: Pavonar runs in a sandbox (Flatpak) that "
            "does not let it talk to Avahi. Allow it with:\n\nflatpak override --user "
            "--system-talk-name=org.freedesktop.Avahi org.example.Pavonar\n\nThis permission is needed to discover "
            "and connect to your Roku on your local network (Wi-Fi).\n\nThank you!");
}

TEST_F(QrConnectionTest, ARokuCodeHandsOffOnceEvenWhenReportedTwice) {
  auto scanner = scanAndReport({"https://maker.example.com/download9?rokuIP=192.168.1.20&n=Den%20TV&m=Roku%20Ultra",
                                "https://maker.example.com/download9?rokuIP=192.168.1.99"});
  ASSERT_TRUE(scanner);
  ASSERT_TRUE(test::wait_until([&] { return handOffs > 0; }));
  EXPECT_TRUE(nothing_presented());
  EXPECT_EQ(handOffs, 1);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->deviceID, "192.168.1.20");
  EXPECT_EQ(selection->friendlyName, "Den TV");
  EXPECT_EQ(selection->modelName, "Roku Ultra");
  EXPECT_TRUE(manualConnected);
  // A report that comes after the scanner has gone still belongs to the same scan.
  qr->qrScannerDidScanResult(scanner, "https://maker.example.com/download9?rokuIP=192.168.1.98");
  // An empty task is sent through the main thread before counting, to give a hand-off started by
  // the late report the chance to show itself.
  test::run_on_main([] {});
  EXPECT_EQ(handOffs, 1);
  EXPECT_EQ(selection->deviceID, "192.168.1.20");
  // A new scan takes a new result.
  scanAndReport({"https://maker.example.com/download9?rokuIP=192.168.1.21"});
  // The same connection is used again, so starting a scan must clear the mark that made it ignore
  // further results.
  ASSERT_TRUE(test::wait_until([&] { return handOffs == 2; }));
  EXPECT_EQ(selection->deviceID, "192.168.1.21");
}

// Runs the whole way from a picture to the hand-off: the code is drawn, rotated and saved, the
// scanner reads that file as its camera, and the connection interprets the decoded text.
TEST_F(QrConnectionTest, TheCameraScannerHandsOffARokuFromPixelsOnce) {
  const std::string code = "https://go.maker.example.com/download9?n=Living%20Room&rokuIP=10.1.2.3";
  const QImage frame = test::qr_frame(code, test::QrFrame::rotated);
  ASSERT_FALSE(frame.isNull()) << "qrencode is missing (tools/install-deps.sh installs it)";
  test::ScopedEnv file(ui::kCameraFileEnv, test::save_frame(frame, "tv").string());
  // Replaces the connection made in SetUp, whose scanner would never read the picture.
  makeConnection(false);
  qr->scan(nullptr);
  auto scanner = presented<ui::QRCodeScannerViewController>();
  ASSERT_TRUE(scanner);
  ASSERT_TRUE(test::wait_until([&] { return handOffs > 0; }));
  EXPECT_TRUE(nothing_presented());
  EXPECT_EQ(selection->deviceID, "10.1.2.3");
  EXPECT_EQ(selection->friendlyName, "Living Room");
  // The code has no m item, so the address stands in for the model name.
  EXPECT_EQ(selection->modelName, "10.1.2.3");
  // The still picture keeps giving the code until the scanner is gone; it counts once.
  ASSERT_TRUE(test::wait_until([&] { return !scanner->is_scanning(); }));
  // Counting waits until the scanner has stopped and the main thread has had a turn. Counted
  // earlier, a second hand-off from a later frame could be missed.
  test::run_on_main([] {});
  EXPECT_EQ(handOffs, 1);
}

TEST_F(QrConnectionTest, CancelClosesTheScannerWithoutResult) {
  qr->scan(nullptr);
  auto scanner = presented<QuietScanner>();
  ASSERT_TRUE(scanner);
  scanner->tap_cancel();
  EXPECT_TRUE(nothing_presented());
  // Cancelling must not be recorded as a result, and no hand-off may follow it.
  EXPECT_FALSE(qr->didScanResult());
  EXPECT_EQ(handOffs, 0);
}

TEST_F(QrConnectionTest, SiblingCodesLeadToTheirApps) {
  // Both schemes are registered before the scans, as the switches below are expected to open
  // addresses beginning with browse2 and fire.
  opener->install_scheme("browse2");
  opener->install_scheme("fire");
  scanAndReport({"https://maker.example.net/download17?a=1&key=abc"});
  auto alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Wrong App");
  ASSERT_TRUE(alert->tap_action("Switch App"));
  ASSERT_TRUE(test::wait_until([&] { return opener->opened().size() == 1; }));
  // The key is carried over to the sibling app and the other item, a=1, is dropped.
  EXPECT_EQ(opener->opened().back(), "browse2://?key=abc");
  // The first scan's screens must be gone before the next scan, or the lookup below could find the
  // old alert.
  ASSERT_TRUE(nothing_presented());

  scanAndReport({"https://maker.example.com/download12"});
  alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  ASSERT_TRUE(alert->tap_action("Switch App"));
  ASSERT_TRUE(test::wait_until([&] { return opener->opened().size() == 2; }));
  EXPECT_EQ(opener->opened().back(), "fire://");
  EXPECT_EQ(handOffs, 0);
}

TEST_F(QrConnectionTest, AWrongCodeOffersTheMakersSiteAndTheUpdate) {
  // Both rounds use one connection, so the second also shows that a wrong code does not block the
  // next scan.
  for (const auto& [button, opens] : {std::pair{"Learn more", "https://maker.example.com"},
                                      std::pair{"Update", "https://store.example.com/app/1"}}) {
    scanAndReport({"Hello"});
    auto alert = shownAlertView();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Wrong QR Code");
    EXPECT_EQ(alert->message(), wrongQrCodeMessage("https://maker.example.com"));
    EXPECT_EQ(alert->tag(), 201);
    ASSERT_EQ(alert->number_of_buttons(), 3);
    EXPECT_EQ(alert->button_title_at_index(0), "OK");
    EXPECT_EQ(alert->cancel_button_index(), 0);
    ASSERT_TRUE(alert->tap_button_titled(button));
    ASSERT_TRUE(test::wait_until([&] { return !opener->opened().empty(); }));
    EXPECT_EQ(opener->opened().back(), opens);
  }
  // A code that is not understood must leave the selection untouched, unlike a refused address.
  EXPECT_FALSE(selection);
}

TEST_F(QrConnectionTest, ARefusedAddressStaysInTheSelectionAndOffersSupport) {
  // The code is well formed and its path is a receiver's, so the address is what gets refused
  // here, not the code.
  scanAndReport({"https://maker.example.com/download9?rokuIP=0.0.0.1&n=TV"});
  auto alert = shownAlertView();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Wrong IP address");
  EXPECT_EQ(alert->tag(), 202);
  EXPECT_EQ(alert->message(), wrongIpAddressMessage("0.0.0.1"));
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->deviceID, "0.0.0.1");
  // This manualConnected is an optional, so the check demands that it was left unset. A value of
  // false would count as set and fail.
  EXPECT_FALSE(selection->manualConnected);
  ASSERT_TRUE(alert->tap_button_titled("Contact Support"));
  EXPECT_EQ(supportMenus, 1);
  EXPECT_EQ(handOffs, 0);
}

TEST_F(QrConnectionTest, CodesWithoutQueryOrAddress) {
  scanAndReport({"https://maker.example.com/download9"});
  auto alert = shownAlertView();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "QR Code Error");
  EXPECT_EQ(alert->message(), kQrCodeErrorMessage);
  EXPECT_EQ(alert->number_of_buttons(), 1);
  // This alert has to be closed here, because the end of the test expects no visible alert view at
  // all.
  alert->tap_button(0);

  // Without an address nothing at all happens.
  scanAndReport({"https://maker.example.com/download9?n=TV"});
  // The scanner closes here as well. A missing address differs from a missing query in that no
  // alert follows.
  ASSERT_TRUE(nothing_presented());
  EXPECT_TRUE(ui::AlertView::visible_alert_views().empty());
  EXPECT_FALSE(selection);
  EXPECT_EQ(handOffs, 0);
}

}  // namespace
}  // namespace pavonar::app

// The QR-code scanner on real pixels through its camera stand-in, and the camera's
// authorisation on the desktop.
#include "platform/ui/qr_code_scanner_view_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCameraDevice>
#include <QMediaDevices>
#include <QWidget>

#include <fstream>
#include <iostream>

#include "platform/ui/camera_authorization.h"
#include "platform/ui/qr_code_decoder.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"
#include "support/qr_images.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::ui {
namespace {

const std::string kCode = "https://maker.example.com/download9?rokuIP=192.168.1.20&n=Den%20TV&m=Roku%20Ultra";

class Recorder : public QRCodeScannerDelegate {
 public:
  void qrScannerDidScanResult(const std::shared_ptr<QRCodeScannerViewController>&, const std::string& r) override {
    results.push_back(r);
  }
  void qrScannerDidCancel(const std::shared_ptr<QRCodeScannerViewController>&) override { ++cancels; }
  std::vector<std::string> results;
  int cancels = 0;
};

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_animations_enabled(false);
    window->set_root_view_controller(main);
    window->make_key_and_visible();
  }
  void TearDown() override {
    window->set_root_view_controller(nullptr);
    set_animations_enabled(true);
  }
  std::shared_ptr<QRCodeScannerViewController> show() {
    auto scanner = QRCodeScannerViewController::make(recorder);
    main->present_view_controller(scanner, false);
    return scanner;
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<ViewController> main = std::make_shared<ViewController>();
  std::shared_ptr<Window> window = std::make_shared<Window>();
};

class ScannerFrames : public ScannerTest, public ::testing::WithParamInterface<test::QrFrame> {};

TEST_P(ScannerFrames, FindsTheCodeInTheStandInsPicture) {
  const QImage frame = test::qr_frame(kCode, GetParam());
  ASSERT_FALSE(frame.isNull()) << "qrencode is missing (tools/install-deps.sh installs it)";
  test::ScopedEnv file(kCameraFileEnv, test::save_frame(frame, "frame").string());
  auto scanner = show();
  ASSERT_TRUE(test::wait_until([&] { return !recorder->results.empty(); }));
  EXPECT_EQ(recorder->results.front(), kCode);
  EXPECT_TRUE(scanner->is_scanning());
  EXPECT_EQ(scanner->status_text(), "");
  EXPECT_GT(scanner->frames_shown(), 0u);
  // Figures for the record: decoded frames and the decoder's time per frame.
  const size_t decoded = scanner->frames_decoded();
  if (decoded > 0)
    std::cout << "decoded " << decoded << " frame(s) of " << frame.width() << "x" << frame.height() << ", "
              << scanner->decode_time().count() / long(decoded) << " us per frame\n";
  // Cancel goes to the delegate; dismissing stops the source.
  scanner->tap_cancel();
  EXPECT_EQ(recorder->cancels, 1);
  scanner->dismiss_view_controller(false);
  ASSERT_TRUE(test::wait_until([&] { return !scanner->is_scanning(); }));
}

// A camera picture larger than the window is drawn whole inside it, its sides kept, at the
// phone's size and in a large window alike.
TEST_F(ScannerTest, ThePreviewIsScaledToTheWindow) {
  QImage frame(1280, 720, QImage::Format_RGB32);
  frame.fill(Qt::darkGreen);
  test::ScopedEnv file(kCameraFileEnv, test::save_frame(frame, "wide").string());
  for (Size size : {Size{375, 667}, Size{1000, 800}}) {
    SCOPED_TRACE(size.width);
    window->resize(size);
    auto scanner = show();
    ASSERT_TRUE(test::wait_until([&] { return !scanner->preview_picture_rect().isEmpty(); }));
    QWidget* preview = scanner->preview_widget();
    const QRect picture = scanner->preview_picture_rect();
    const QRect inWindow(preview->mapTo(window->widget(), picture.topLeft()), picture.size());
    EXPECT_TRUE(window->widget()->rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y() << " "
                                                           << inWindow.width() << "x" << inWindow.height();
    EXPECT_NEAR(double(picture.width()) / picture.height(), 1280.0 / 720.0, 0.02);
    EXPECT_TRUE(picture.width() == preview->contentsRect().width() || picture.height() == preview->contentsRect().height());
    scanner->dismiss_view_controller(false);
    ASSERT_TRUE(test::wait_until([&] { return !main->presented_view_controller(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ScannerFrames,
                         ::testing::Values(test::QrFrame::plain, test::QrFrame::rotated, test::QrFrame::small,
                                           test::QrFrame::noisy));

TEST_F(ScannerTest, AStandInThatCannotBeReadSaysSoInsteadOfABlackPicture) {
  const auto bad = test::home() / "broken.png";
  std::ofstream(bad) << "\x89PNG not really";
  test::ScopedEnv file(kCameraFileEnv, bad.string());
  auto scanner = show();
  ASSERT_TRUE(test::wait_until([&] { return !scanner->status_text().empty() && scanner->status_text().find("…") == std::string::npos; }));
  EXPECT_NE(scanner->status_text().find("broken.png"), std::string::npos) << scanner->status_text();
  EXPECT_TRUE(recorder->results.empty());
}

// Video device nodes without a camera Qt can open (or a camera that went away after the
// check) give a scanner that says so.
TEST_F(ScannerTest, WithoutACameraItSaysSoInsteadOfABlackPicture) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  test::ScopedEnv no_file(kCameraFileEnv, std::nullopt);
  auto scanner = show();
  ASSERT_TRUE(test::wait_until([&] { return scanner->status_text().find("…") == std::string::npos; }));
  EXPECT_EQ(scanner->status_text(), "No camera found. Connect a camera and try again.");
  EXPECT_EQ(scanner->frames_shown(), 0u);
}

TEST(QrDecoder, FindsNothingInAPictureWithoutCode) {
  QImage blank(320, 240, QImage::Format_RGB32);
  blank.fill(Qt::gray);
  EXPECT_TRUE(decode_qr_codes(blank).empty());
  EXPECT_TRUE(decode_qr_codes(QImage()).empty());
}

TEST(CameraAuthorization, FollowsTheVideoDevices) {
  test::ScopedEnv no_override(kCameraAuthorizationEnv, std::nullopt);
  test::ScopedEnv no_file(kCameraFileEnv, std::nullopt);
  const auto dir = test::home() / "dev";
  std::filesystem::create_directories(dir);
  test::ScopedEnv devices(kVideoDeviceDirEnv, dir.string());
  EXPECT_EQ(camera_authorization_status(), CameraAuthorizationStatus::unavailable);

  std::ofstream(dir / "video0") << "";
  std::filesystem::permissions(dir / "video0", std::filesystem::perms::none);
  if (geteuid() != 0) {
    EXPECT_EQ(camera_authorization_status(), CameraAuthorizationStatus::denied);
  }

  std::ofstream(dir / "video1") << "";
  EXPECT_EQ(camera_authorization_status(), CameraAuthorizationStatus::authorized);

  // A stand-in counts as a camera; the override wins over both.
  std::filesystem::remove_all(dir);
  test::ScopedEnv file(kCameraFileEnv, "/some/picture.png");
  EXPECT_EQ(camera_authorization_status(), CameraAuthorizationStatus::authorized);
  test::ScopedEnv forced(kCameraAuthorizationEnv, "restricted");
  EXPECT_EQ(camera_authorization_status(), CameraAuthorizationStatus::restricted);
}

}  // namespace
}  // namespace pavonar::ui

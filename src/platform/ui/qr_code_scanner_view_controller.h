#pragma once
// The camera QR-code scanner screen: a preview of the camera's picture, a line that says what
// the scanner is doing and a "Cancel" button; no camera switch and no torch. It recognises QR
// codes only and starts as soon as its view has loaded. Every frame goes to the preview; at
// most ten a second go to the decoder, which runs on a thread of its own. Found codes and the
// cancel button go to the delegate, on the main thread; the scanner reports every frame's
// codes until it is dismissed, so the delegate decides which one counts.
//
// Where the frames come from:
//   PAVONAR_CAMERA_FILE=<file>  a camera stand-in: a still image (shown again and again) or a
//                               short video (played in a loop), for tests and machines
//                               without a webcam;
//   otherwise                   the system's default video input, through Qt Multimedia.
// When there is no picture (no camera, a busy or failing one, an unreadable stand-in, a camera
// that sends nothing for five seconds) the screen says so in words instead of staying black.

#include <QRect>

#include <chrono>
#include <memory>
#include <string>

#include <QImage>

class QLabel;

#include "platform/ui/view_controller.h"

namespace pavonar::ui {

class QRCodeScannerViewController;
class QrDecodeWorker;
class SheetPanel;

class QRCodeScannerDelegate {
 public:
  virtual ~QRCodeScannerDelegate() = default;
  virtual void qrScannerDidScanResult(const std::shared_ptr<QRCodeScannerViewController>& scanner,
                                      const std::string& result) = 0;
  virtual void qrScannerDidCancel(const std::shared_ptr<QRCodeScannerViewController>& scanner) = 0;
};

class QRCodeScannerViewController : public ViewController {
 public:
  static std::shared_ptr<QRCodeScannerViewController> make(std::weak_ptr<QRCodeScannerDelegate> delegate);
  explicit QRCodeScannerViewController(std::weak_ptr<QRCodeScannerDelegate> delegate);
  ~QRCodeScannerViewController() override;

  std::shared_ptr<QRCodeScannerDelegate> delegate() const { return delegate_.lock(); }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;

  // What the status line says; empty while the picture runs and nothing is wrong.
  const std::string& status_text() const { return status_; }
  bool is_scanning() const { return source_ != nullptr; }
  // The "Cancel" button.
  void tap_cancel();

  // Where the preview draws the last picture, in the preview's own coordinates (scaled to
  // fit it, its sides kept); empty without a picture.
  QRect preview_picture_rect() const;
  QWidget* preview_widget() const;
  // Frames that reached the preview, and what the decoder did with the ones it took.
  size_t frames_shown() const { return frames_shown_; }
  size_t frames_decoded() const;
  std::chrono::microseconds decode_time() const;

  // The one frame path of every source: the preview, then the decoder when it is free.
  void take_frame(const QImage& frame);
  // The source has no picture to give; `why` is shown.
  void source_failed(const std::string& why);

  class Source;

 private:
  void start();
  void stop();
  void set_status(std::string status);

  std::weak_ptr<QRCodeScannerDelegate> delegate_;
  SheetPanel* panel_ = nullptr;
  QLabel* preview_ = nullptr;
  std::unique_ptr<QrDecodeWorker> decoder_;
  std::unique_ptr<Source> source_;
  std::string status_;
  size_t frames_shown_ = 0;
};

}  // namespace pavonar::ui

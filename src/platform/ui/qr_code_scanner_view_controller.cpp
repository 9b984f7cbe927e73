#include "platform/ui/qr_code_scanner_view_controller.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageReader>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdlib>

#include "platform/log/log.h"
#include "platform/ui/camera_authorization.h"
#include "platform/ui/qr_decode_worker.h"
#include "platform/ui/sheet_panel.h"

namespace pavonar::ui {

// Ten decodes a second at most.
constexpr std::chrono::milliseconds kDecodeInterval{100};
// A still stand-in is shown at the rate of a camera.
constexpr int kStillFrameIntervalMs = 33;
// A camera that has sent nothing by then counts as failed.
constexpr int kFirstFrameTimeoutMs = 5000;

namespace {

// The camera's picture drawn whole, scaled to the room the window gives it (never the other
// way round: the picture's size does not make the window grow); without a picture, the text
// that says why.
class CameraPreview final : public QLabel {
 public:
  CameraPreview() {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
  }
  void show_frame(const QImage& frame) {
    frame_ = frame;
    update();
  }
  void clear_frame() {
    frame_ = QImage();
    update();
  }
  // Where the picture is drawn now (empty without one).
  QRect picture_rect() const {
    if (frame_.isNull()) return {};
    QSize shown = frame_.size().scaled(contentsRect().size(), Qt::KeepAspectRatio);
    QRect box({}, shown);
    box.moveCenter(contentsRect().center());
    return box;
  }
  QSize sizeHint() const override { return {320, 240}; }
  QSize minimumSizeHint() const override { return {160, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (frame_.isNull()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(picture_rect(), frame_);
  }

 private:
  QImage frame_;
};

}  // namespace

class QRCodeScannerViewController::Source {
 public:
  explicit Source(QRCodeScannerViewController* scanner) : scanner_(scanner) {}
  virtual ~Source() = default;

 protected:
  void frame(const QVideoFrame& frame) {
    if (frame.isValid()) scanner_->take_frame(frame.toImage());
  }
  QRCodeScannerViewController* scanner_;
};

namespace {

class StillImageSource final : public QRCodeScannerViewController::Source {
 public:
  StillImageSource(QRCodeScannerViewController* scanner, QImage image) : Source(scanner), image_(std::move(image)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { scanner_->take_frame(image_); });
    timer_.start(kStillFrameIntervalMs);
    scanner_->take_frame(image_);
  }

 private:
  QImage image_;
  QTimer timer_;
};

class VideoFileSource final : public QRCodeScannerViewController::Source {
 public:
  VideoFileSource(QRCodeScannerViewController* scanner, const QString& file) : Source(scanner) {
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, [this](const QVideoFrame& f) { frame(f); });
    QObject::connect(&player_, &QMediaPlayer::errorOccurred, [this, file](QMediaPlayer::Error, const QString& text) {
      scanner_->source_failed("The camera stand-in " + file.toStdString() + " cannot be played: " +
                              text.toStdString());
    });
    player_.setVideoSink(&sink_);
    player_.setLoops(QMediaPlayer::Infinite);
    player_.setSource(QUrl::fromLocalFile(file));
    player_.play();
  }
  ~VideoFileSource() override { player_.stop(); }

 private:
  QVideoSink sink_;
  QMediaPlayer player_;
};

class CameraSource final : public QRCodeScannerViewController::Source {
 public:
  explicit CameraSource(QRCodeScannerViewController* scanner) : Source(scanner) {
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
      // Deferred: the scanner is still starting this source.
      QTimer::singleShot(0, &sink_, [this] { scanner_->source_failed("No camera found. Connect a camera and try again."); });
      return;
    }
    camera_ = std::make_unique<QCamera>(device);
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, [this](const QVideoFrame& f) {
      got_frame_ = true;
      frame(f);
    });
    QObject::connect(camera_.get(), &QCamera::errorOccurred, [this](QCamera::Error, const QString& text) {
      failed(text.toStdString());
    });
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      if (!got_frame_) failed("it sends no picture");
    });
    session_.setCamera(camera_.get());
    session_.setVideoSink(&sink_);
    watchdog_.setSingleShot(true);
    watchdog_.start(kFirstFrameTimeoutMs);
    camera_->start();
  }
  ~CameraSource() override {
    if (camera_) camera_->stop();
  }

 private:
  void failed(const std::string& why) {
    log::warning("Camera failed: %s", why.c_str());
    const bool busy = why.find("busy") != std::string::npos || why.find("Busy") != std::string::npos;
    scanner_->source_failed(busy ? "The camera is in use by another program. Close that program and try again."
                                 : "The camera cannot be used: " + why);
  }

  QVideoSink sink_;
  QMediaCaptureSession session_;
  std::unique_ptr<QCamera> camera_;
  QTimer watchdog_;
  bool got_frame_ = false;
};

}  // namespace

std::shared_ptr<QRCodeScannerViewController> QRCodeScannerViewController::make(
    std::weak_ptr<QRCodeScannerDelegate> delegate) {
  return std::make_shared<QRCodeScannerViewController>(std::move(delegate));
}

QRCodeScannerViewController::QRCodeScannerViewController(std::weak_ptr<QRCodeScannerDelegate> delegate)
    : delegate_(std::move(delegate)) {
  set_title("Scan QR Code");
}

QRCodeScannerViewController::~QRCodeScannerViewController() { stop(); }

void QRCodeScannerViewController::loadView() {
  panel_ = new SheetPanel("qrCodeScanner");
  panel_->set_title(title());
  preview_ = new CameraPreview;
  preview_->setObjectName("qrCodeScannerPreview");
  preview_->setAccessibleName("Camera picture");
  panel_->set_body(preview_);
  panel_->set_buttons({"Cancel"}, 0);
  panel_->on_click([weak = std::weak_ptr<QRCodeScannerViewController>(shared_as<QRCodeScannerViewController>())](
                       size_t) {
    if (auto self = weak.lock()) self->tap_cancel();
  });
  set_view(std::make_shared<View>(panel_));
  set_status("Starting the camera…");
}

void QRCodeScannerViewController::viewDidLoad() { start(); }

void QRCodeScannerViewController::viewDidDisappear(bool) { stop(); }

void QRCodeScannerViewController::tap_cancel() {
  if (auto delegate = delegate_.lock()) delegate->qrScannerDidCancel(shared_as<QRCodeScannerViewController>());
}

size_t QRCodeScannerViewController::frames_decoded() const { return decoder_ ? decoder_->frames_decoded() : 0; }

std::chrono::microseconds QRCodeScannerViewController::decode_time() const {
  return decoder_ ? decoder_->decode_time() : std::chrono::microseconds{0};
}

void QRCodeScannerViewController::start() {
  std::weak_ptr<QRCodeScannerViewController> weak = shared_as<QRCodeScannerViewController>();
  decoder_ = std::make_unique<QrDecodeWorker>(kDecodeInterval, [weak](const std::vector<std::string>& texts) {
    auto self = weak.lock();
    if (!self || !self->source_) return;
    for (const auto& text : texts) {
      if (auto delegate = self->delegate_.lock()) delegate->qrScannerDidScanResult(self, text);
    }
  });
  const char* file = std::getenv(kCameraFileEnv);
  if (file && *file) {
    const QString path = QString::fromLocal8Bit(file);
    // Videos play; anything else must be a picture.
    if (QMimeDatabase().mimeTypeForFile(path).name().startsWith("video/")) {
      source_ = std::make_unique<VideoFileSource>(this, path);
      return;
    }
    QImage image = QImageReader(path).read();
    if (image.isNull()) {
      source_failed("The camera stand-in " + std::string(file) + " cannot be read.");
      return;
    }
    source_ = std::make_unique<StillImageSource>(this, std::move(image));
    return;
  }
  source_ = std::make_unique<CameraSource>(this);
}

void QRCodeScannerViewController::stop() {
  source_.reset();
  decoder_.reset();
}

void QRCodeScannerViewController::take_frame(const QImage& frame) {
  if (frame.isNull() || !preview_) return;
  ++frames_shown_;
  if (!status_.empty() && status_ == "Starting the camera…") set_status("");
  static_cast<CameraPreview*>(preview_)->show_frame(frame);
  if (decoder_) decoder_->offer(frame);
}

void QRCodeScannerViewController::source_failed(const std::string& why) {
  set_status(why);
  if (preview_) {
    static_cast<CameraPreview*>(preview_)->clear_frame();
    preview_->setText(QString::fromStdString(why));
  }
}

QWidget* QRCodeScannerViewController::preview_widget() const { return preview_; }

QRect QRCodeScannerViewController::preview_picture_rect() const {
  return preview_ ? static_cast<CameraPreview*>(preview_)->picture_rect() : QRect();
}

void QRCodeScannerViewController::set_status(std::string status) {
  status_ = std::move(status);
  if (panel_) panel_->set_message(status_);
}

}  // namespace pavonar::ui

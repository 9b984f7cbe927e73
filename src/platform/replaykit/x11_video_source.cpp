#include "platform/replaykit/x11_video_source.h"

#include <time.h>

#include "platform/log/log.h"

namespace pavonar::replaykit {
namespace {

constexpr std::size_t kPoolSize = 3;

// Capture times are on the monotonic clock, in nanoseconds.
media::MediaTime now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000};
}

}  // namespace

X11VideoSource::X11VideoSource(std::string display, int fps)
    : display_(std::move(display)), fps_(fps), buffers_(kPoolSize, [this] {
        return media::PixelBuffer::create(grabber_->width(), grabber_->height(),
                                          media::PixelFormat::bgra);
      }) {}

X11VideoSource::~X11VideoSource() { stop(); }

std::string X11VideoSource::description() const {
  if (!grabber_) return log::format("x11 %s@%d", display_.c_str(), fps_);
  return log::format("x11 %s %dx%d@%d", display_.c_str(), grabber_->width(), grabber_->height(),
                     fps_);
}

std::optional<std::string> X11VideoSource::open() {
  if (grabber_) return std::nullopt;
  std::string error;
  grabber_ = X11ScreenGrabber::open(display_, error);
  if (!grabber_) return error;
  return std::nullopt;
}

void X11VideoSource::start(SampleSink sink, FailureHandler on_failure) {
  thread_.start(std::chrono::nanoseconds(1'000'000'000 / fps_),
                [this, sink = std::move(sink), on_failure = std::move(on_failure)] {
                  return capture(sink, on_failure);
                });
}

void X11VideoSource::stop() { thread_.stop(); }

bool X11VideoSource::capture(const SampleSink& sink, const FailureHandler& on_failure) {
  // The last frame's sample, when nobody kept it, stops holding its picture so that the
  // picture can be grabbed into again.
  media::SampleBuffer::release_image_if_unshared(sample_);
  auto buffer = buffers_.acquire();
  if (buffer && (buffer->width() != grabber_->width() || buffer->height() != grabber_->height())) {
    // The screen changed size: the old buffers go once downstream lets go of them.
    buffers_.clear();
    buffer = buffers_.acquire();
  }
  if (!buffer) {
    if (buffers_.size() > 0) return true;  // every buffer is still in use: skip this frame
    on_failure(log::format("Screen capture failed: cannot make a %dx%d picture", grabber_->width(),
                           grabber_->height()));
    return false;
  }
  auto time = now();
  std::string error;
  buffer->lock_base_address(false);
  auto result = grabber_->grab(*buffer, error);
  buffer->unlock_base_address(false);
  switch (result) {
    case X11ScreenGrabber::Grab::captured:
      media::SampleBuffer::refill_video(sample_, std::move(buffer), time);
      sink(sample_);
      return true;
    case X11ScreenGrabber::Grab::resized:
      log::nslog("Screen size changed to %dx%d", grabber_->width(), grabber_->height());
      return true;
    case X11ScreenGrabber::Grab::failed: on_failure(error); return false;
  }
  return false;
}

}  // namespace pavonar::replaykit

#include "platform/replaykit/x11_video_source.h"

#include <time.h>

#include <condition_variable>
#include <thread>

#include "platform/log/log.h"

namespace pavonar::replaykit {
namespace {

// Capture times are on the monotonic clock, in nanoseconds.
media::MediaTime now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000};
}

}  // namespace

// One connection attempt, shared with the thread that makes it: a display that accepted
// the connection and never answers keeps that thread, not the caller.
struct X11VideoSource::PendingOpen {
  std::mutex mutex;
  std::condition_variable settled;
  bool done = false;
  bool interrupted = false;
  bool abandoned = false;
  std::unique_ptr<X11ScreenGrabber> grabber;
  std::string error;
};

X11VideoSource::X11VideoSource(std::string display, int fps)
    : display_(std::move(display)), fps_(fps) {}

X11VideoSource::~X11VideoSource() { stop(); }

std::string X11VideoSource::description() const {
  if (!grabber_) return log::format("x11 %s@%d", display_.c_str(), fps_);
  return log::format("x11 %s %dx%d@%d", display_.c_str(), grabber_->width(), grabber_->height(),
                     fps_);
}

std::optional<std::string> X11VideoSource::open() {
  if (grabber_) return std::nullopt;
  auto pending = std::make_shared<PendingOpen>();
  {
    std::lock_guard lock(open_mutex_);
    pending_open_ = pending;
  }
  std::thread([pending, display = display_] {
    std::string error;
    auto grabber = X11ScreenGrabber::open(display, error);
    std::lock_guard lock(pending->mutex);
    if (pending->abandoned) return;  // nobody waits: the connection closes here
    pending->grabber = std::move(grabber);
    pending->error = std::move(error);
    pending->done = true;
    pending->settled.notify_all();
  }).detach();

  std::unique_lock lock(pending->mutex);
  const bool settled = pending->settled.wait_for(lock, X11ScreenGrabber::kAnswerTimeout, [&] {
    return pending->done || pending->interrupted;
  });
  std::optional<std::string> error;
  if (pending->done) {
    grabber_ = std::move(pending->grabber);
    if (!grabber_) error = pending->error;
  } else {
    pending->abandoned = true;
    error = settled ? log::format("Screen capture stopped while connecting to display %s",
                                  display_.c_str())
                    : log::format("Screen capture failed: display %s did not answer within %lld seconds",
                                  display_.c_str(),
                                  static_cast<long long>(X11ScreenGrabber::kAnswerTimeout.count()));
  }
  lock.unlock();
  std::lock_guard forget(open_mutex_);
  pending_open_.reset();
  return error;
}

void X11VideoSource::interrupt_open() {
  std::lock_guard lock(open_mutex_);
  if (!pending_open_) return;
  std::lock_guard open_lock(pending_open_->mutex);
  pending_open_->interrupted = true;
  pending_open_->settled.notify_all();
}

void X11VideoSource::start(SampleSink sink, EndHandler on_end) {
  thread_.start(std::chrono::nanoseconds(1'000'000'000 / fps_),
                [this, sink = std::move(sink), on_end = std::move(on_end)] {
                  return capture(sink, on_end);
                });
}

void X11VideoSource::picture_owed() { owed_ = true; }

void X11VideoSource::stop() { thread_.stop(); }

bool X11VideoSource::capture(const SampleSink& sink, const EndHandler& on_end) {
  // The last frame's sample, when nobody kept it, stops holding its picture so that the
  // picture's segment can be filled again.
  media::SampleBuffer::release_image_if_unshared(sample_);
  // The grabber keeps the debt until a picture has been handed over.
  if (owed_.exchange(false)) grabber_->owe_picture();
  auto time = now();
  std::string error;
  media::PixelBufferPtr picture;
  const X11ScreenGrabber::Cancelled stopping = [this] { return thread_.stopping(); };
  auto result = grabber_->grab(picture, error, stopping);
  if (result == X11ScreenGrabber::Grab::unchanged) {
    // A tick that finds nothing waits for the next change, and takes it when it comes: never
    // more than one picture a tick (a scene of 30 changes a second under 30 ticks a second
    // came out at 20 pictures a second when each change waited for the next tick).
    if (grabber_->wait_for_change(thread_.wait_limit(), stopping)) {
      time = now();
      result = grabber_->grab(picture, error, stopping);
    }
  }
  switch (result) {
    case X11ScreenGrabber::Grab::captured:
      media::SampleBuffer::refill_video(sample_, std::move(picture), time);
      sink(sample_);
      return true;
    case X11ScreenGrabber::Grab::unchanged:  // the receiver keeps the last picture
    case X11ScreenGrabber::Grab::busy:       // every picture is still in work: skip this frame
      return true;
    case X11ScreenGrabber::Grab::resized:
      log::nslog("Screen size changed to %dx%d", grabber_->width(), grabber_->height());
      return true;
    case X11ScreenGrabber::Grab::failed: on_end({error}); return false;
    case X11ScreenGrabber::Grab::cancelled: return false;
  }
  return false;
}

}  // namespace pavonar::replaykit

#include "platform/replaykit/portal_video_source.h"

#include <time.h>

#include <cstdlib>
#include <string_view>

#include "platform/log/log.h"

namespace pavonar::replaykit {
namespace {

// How long a stream that broke waits for the portal to say why: the desktop closing the
// session or its backend going away also ends the stream, and the portal's word on it may
// come a moment after the stream's.
constexpr std::chrono::milliseconds kPortalGrace{500};

// Capture times are on the monotonic clock, in nanoseconds, as for the other screens.
media::MediaTime capture_time() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000};
}

}  // namespace

bool is_wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}

PortalVideoSource::PortalVideoSource(std::filesystem::path token_file, int fps)
    : fps_(fps), portal_(std::make_unique<ScreenCastPortal>(std::move(token_file))) {}

PortalVideoSource::~PortalVideoSource() {
  stop();
  screen_.reset();  // the stream goes before the portal session that carries it
  cast_.reset();
}

std::string PortalVideoSource::description() const {
  if (!screen_) return log::format("portal@%d", fps_);
  return log::format("portal node %u %dx%d@%d", node_id_, screen_->width(), screen_->height(), fps_);
}

std::optional<std::string> PortalVideoSource::open() {
  if (screen_) return std::nullopt;
  ScreenCastPortal::Failure failure;
  auto cast = portal_->open(failure, [this] {
    if (choosing_) choosing_();
  });
  declined_ = failure.cancelled;
  if (!cast) return failure.reason;
  const auto& stream = cast->stream();
  log::nslog("The desktop shares its screen: PipeWire node %u, %dx%d, cursor %s", stream.node_id, stream.width,
             stream.height, stream.cursor_embedded ? "in the picture" : "not shown");
  std::string error;
  auto screen = PipeWireScreen::connect(cast->take_pipewire_fd(), stream.node_id, fps_, error);
  if (!screen) return error;  // the cast goes with this attempt: the desktop stops sharing
  node_id_ = stream.node_id;
  cast_ = std::move(cast);
  screen_ = std::move(screen);
  return std::nullopt;
}

void PortalVideoSource::interrupt_open() { portal_->interrupt(); }

void PortalVideoSource::start(SampleSink sink, EndHandler on_end) {
  stopping_ = false;
  thread_.start(std::chrono::nanoseconds(1'000'000'000 / fps_),
                [this, sink = std::move(sink), on_end = std::move(on_end)] {
                  return capture(sink, on_end);
                });
}

void PortalVideoSource::picture_owed() { owed_ = true; }

void PortalVideoSource::stop() {
  stopping_ = true;
  if (screen_) screen_->wake();  // a tick waiting for a frame gives up at once
  thread_.stop();
}

void PortalVideoSource::deliver(const SampleSink& sink, media::PixelBufferPtr picture) {
  media::SampleBuffer::refill_video(sample_, std::move(picture), capture_time());
  sink(sample_);
}

bool PortalVideoSource::capture(const SampleSink& sink, const EndHandler& on_end) {
  if (auto end = cast_->ended()) {
    on_end(*end);
    return false;
  }
  media::SampleBuffer::release_image_if_unshared(sample_);
  std::string error;
  media::PixelBufferPtr picture;
  auto taken = screen_->take(picture, error);
  if (taken == PipeWireScreen::Take::unchanged && !(last_picture_ && owed_)) {
    // The compositor sends a moving screen at up to as many frames a second as there are
    // ticks, whenever it draws; a frame that lands just after a tick would wait for the next
    // one, and where the next frame comes before that tick, be given back unseen. So a tick
    // that finds no new frame waits for one, and takes it when it comes: never more than one
    // picture a tick. An owed picture goes at once.
    if (screen_->wait_for_frame(thread_.wait_limit(), [this] { return stopping_.load(); }))
      taken = screen_->take(picture, error);
  }
  switch (taken) {
    case PipeWireScreen::Take::captured:
      // A new picture pays what was owed; cleared before the handover, which may owe again.
      owed_ = false;
      last_picture_ = picture;
      deliver(sink, std::move(picture));
      return true;
    case PipeWireScreen::Take::unchanged:
      // The screen stood still since the last frame: it is the screen as it is now.
      if (last_picture_ && owed_.exchange(false)) deliver(sink, last_picture_);
      return true;
    case PipeWireScreen::Take::busy:  // every picture is still in work: the frame waits
      return true;
    case PipeWireScreen::Take::ended:
    case PipeWireScreen::Take::failed: {
      // The desktop's Stop and its backend going away end the stream too: the portal's word
      // on it, when it comes, says best why.
      auto end = cast_->ended(kPortalGrace);
      on_end(end ? *end : CaptureSource::End{error, taken == PipeWireScreen::Take::failed});
      return false;
    }
  }
  return false;
}

}  // namespace pavonar::replaykit

/*
 * Parses a text description into settings and, on a paced thread, draws one numbered test picture
 * per tick. Each tick takes the next index, releases the previous sample's picture if nobody else
 * holds it, acquires a pooled buffer, draws into it under its lock and sends it to the sink. The
 * index advances even when a frame is skipped, so timestamps keep following the tick count.
 * Running out of free buffers costs one frame, while a pool with no buffers at all ends the stream
 * through the end handler.
 */
#include "platform/replaykit/synthetic_video_source.h"

#include "platform/replaykit/capture_stamp.h"

#include <charconv>

#include "platform/log/log.h"
#include "platform/replaykit/test_pattern.h"

namespace pavonar::replaykit {
namespace {

constexpr int kMaxSide = 8192;
constexpr int kMaxFps = 240;
// One frame being drawn, one in the handler's work, one spare.
constexpr std::size_t kFramePoolSize = 3;

// Succeeds only when the number takes up the whole text: "30" passes, while "30x", "+30", an empty
// text and a value too large for int fail. Negative numbers pass, so callers check the range.
// `value` may have been overwritten even on failure, as with "30x".
bool parse_int(std::string_view text, int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The first three names are the option words that parse_synthetic_video() accepts.
const char* format_name(media::PixelFormat format) {
  switch (format) {
    case media::PixelFormat::bgra: return "bgra";
    case media::PixelFormat::nv12_video: return "nv12";
    case media::PixelFormat::nv12_full: return "nv12full";
    default: return media::to_string(format);
  }
  return "?";
}

}  // namespace

std::optional<SyntheticVideoSettings> parse_synthetic_video(std::string_view text,
                                                            std::string& error) {
  constexpr std::string_view kName = "synthetic";
  auto fail = [&](const std::string& why) -> std::optional<SyntheticVideoSettings> {
    // A string_view need not end in a null character, so its length is passed along with the
    // pointer.
    error = log::format("bad video source '%.*s': %s", int(text.size()), text.data(), why.c_str());
    return std::nullopt;
  };
  if (text.substr(0, kName.size()) != kName) return fail("not a synthetic source");
  SyntheticVideoSettings settings;
  std::string_view rest = text.substr(kName.size());

  // The head "[:WxH][@FPS]" runs up to the first comma; options follow.
  std::string_view head = rest.substr(0, rest.find(','));
  // This must come before the head is cut at '@', while its size still spans everything up to the
  // comma. What is left is either empty or starts with a comma, as the option loop expects.
  rest.remove_prefix(head.size());
  std::string_view size, rate;
  // The rate comes off first so that the size check sees only its own part: ":640x360@25" gives
  // the rate "25" and leaves ":640x360".
  if (auto at = head.find('@'); at != std::string_view::npos) {
    rate = head.substr(at + 1);
    head = head.substr(0, at);
    if (!parse_int(rate, settings.fps) || settings.fps < 1 || settings.fps > kMaxFps)
      return fail(log::format("the rate must be 1 to %d frames per second", kMaxFps));
  }
  // An empty head keeps the default size, so "synthetic@60" changes only the rate.
  if (!head.empty()) {
    if (head.front() != ':') return fail("expected ':WIDTHxHEIGHT' after 'synthetic'");
    size = head.substr(1);
    auto x = size.find('x');
    if (x == std::string_view::npos || !parse_int(size.substr(0, x), settings.width) ||
        !parse_int(size.substr(x + 1), settings.height) || settings.width < 2 ||
        settings.height < 2 || settings.width > kMaxSide || settings.height > kMaxSide)
      return fail(log::format("the size must be WIDTHxHEIGHT, each 2 to %d", kMaxSide));
  }

  // Each pass starts at a comma. A trailing comma yields an empty option, which is refused, and
  // when an option is repeated the last one wins.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the comma
    std::string_view option = rest.substr(0, rest.find(','));
    rest.remove_prefix(option.size());
    constexpr std::string_view kOrientation = "orientation=";
    int orientation = 0;
    if (option == "bgra")
      settings.format = media::PixelFormat::bgra;
    else if (option == "nv12")
      settings.format = media::PixelFormat::nv12_video;
    else if (option == "nv12full")
      settings.format = media::PixelFormat::nv12_full;
    else if (option.substr(0, kOrientation.size()) == kOrientation &&
             parse_int(option.substr(kOrientation.size()), orientation) && orientation >= 1 &&
             orientation <= 8)
      settings.orientation = uint32_t(orientation);
    else
      return fail(log::format("unknown option '%.*s' (bgra, nv12, nv12full or orientation=1..8)",
                              int(option.size()), option.data()));
  }
  return settings;
}

SyntheticVideoSource::SyntheticVideoSource(SyntheticVideoSettings settings)
    : settings_(settings), buffers_(kFramePoolSize, [settings] {
        return media::PixelBuffer::create(settings.width, settings.height, settings.format);
      }) {}

SyntheticVideoSource::~SyntheticVideoSource() { stop(); }

std::string SyntheticVideoSource::description() const {
  std::string text = log::format("synthetic %dx%d@%d %s", settings_.width, settings_.height,
                                 settings_.fps, format_name(settings_.format));
  if (settings_.orientation) text += log::format(" orientation %u", *settings_.orientation);
  return text;
}

void SyntheticVideoSource::start(SampleSink sink, EndHandler on_end) {
  next_index_ = 0;
  // The interval is cut to whole nanoseconds (33,333,333 at 30 fps), but timestamps are built from
  // index and rate and don't gather that error. The rate must not be zero here; the parser ensures
  // at least 1.
  thread_.start(std::chrono::nanoseconds(1'000'000'000 / settings_.fps),
                [this, sink = std::move(sink), on_end = std::move(on_end)] {
                  return capture(sink, on_end);
                });
}

void SyntheticVideoSource::stop() { thread_.stop(); }

bool SyntheticVideoSource::capture(const SampleSink& sink, const EndHandler& on_end) {
  const uint64_t index = next_index_++;
  // The last frame's sample, when nobody kept it, stops holding its picture so that the
  // picture can be drawn into again.
  media::SampleBuffer::release_image_if_unshared(sample_);
  auto buffer = buffers_.acquire();
  if (!buffer) {
    // With no buffer in the pool, none can come back from downstream, so skipping frames would
    // never help.
    if (buffers_.size() == 0) {
      on_end({log::format("Screen capture failed: cannot make a %dx%d picture", settings_.width,
                          settings_.height)});
      return false;
    }
    return true;  // every buffer is still in use downstream: this frame is skipped
  }
  buffer->lock_base_address(false);
  draw_test_pattern(*buffer, index, settings_.fps, capture_stamp_now());
  buffer->unlock_base_address(false);
  media::SampleBuffer::refill_video(sample_, std::move(buffer),
                                    media::MediaTime{int64_t(index), settings_.fps},
                                    settings_.orientation);
  // sample_ keeps its picture after the sink returns; the release at the top of the next call is
  // what lets an unshared one be drawn into again.
  sink(sample_);
  return true;
}

}  // namespace pavonar::replaykit

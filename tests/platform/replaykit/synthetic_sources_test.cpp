// The synthetic screen and sound: their SOURCE texts, a picture that depends only on the
// frame index, and a tone of the promised pitch.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/replaykit/capture_audio_format.h"
#include "platform/replaykit/capture_source_factory.h"
#include "platform/replaykit/synthetic_audio_source.h"
#include "platform/replaykit/synthetic_video_source.h"
#include "platform/replaykit/capture_stamp.h"
#include "platform/replaykit/test_pattern.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using media::PixelFormat;

namespace {

struct ParseCase {
  const char* text;
  std::optional<SyntheticVideoSettings> expected;  // none: rejected
};

// Only the visible part of each row is copied. Padding between the row's end and bytes_per_row
// stays out, so two buffers compare equal whatever their padding holds.
std::vector<uint8_t> plane_bytes(const media::PixelBuffer& buffer) {
  std::vector<uint8_t> bytes;
  for (std::size_t p = 0; p < buffer.plane_count(); ++p) {
    // Bytes per pixel: 4 for BGRA, 1 for the NV12 luma plane, 2 for an interleaved chroma pair. A
    // luma row 318 wide gives 318 bytes, and a chroma row of 159 pairs gives 318 as well.
    std::size_t row = std::size_t(buffer.plane_width(p)) * (buffer.format() == PixelFormat::bgra ? 4
                                                            : p == 0                             ? 1
                                                                     : 2);
    for (int y = 0; y < buffer.plane_height(p); ++y) {
      const uint8_t* from = buffer.base_address(p) + std::size_t(y) * buffer.bytes_per_row(p);
      bytes.insert(bytes.end(), from, from + row);
    }
  }
  return bytes;
}

// The fill goes over the whole buffer, padding included, before the pattern is drawn. A pixel the
// pattern failed to paint would keep the fill and show up when two buffers with different fills
// are compared.
media::PixelBufferPtr drawn(int width, int height, PixelFormat format, uint64_t index,
                            uint8_t fill = 0) {
  auto buffer = media::PixelBuffer::create(width, height, format);
  for (std::size_t p = 0; p < buffer->plane_count(); ++p)
    std::memset(buffer->base_address(p), fill,
                buffer->bytes_per_row(p) * std::size_t(buffer->plane_height(p)));
  draw_test_pattern(*buffer, index, 30);
  return buffer;
}

}  // namespace

TEST(SyntheticVideoSettings, ReadsEveryPartOfTheSourceTextAndRejectsTheRest) {
  auto settings = [](int w, int h, int fps, PixelFormat f,
                     std::optional<uint32_t> o = std::nullopt) {
    return SyntheticVideoSettings{w, h, fps, f, o};
  };
  // Parts left out take the defaults 1280x720, 30 frames a second, BGRA and no orientation, so
  // "synthetic@15" changes the rate alone. The options after a comma come in either order. An
  // empty or half-written part is refused, not replaced by its default.
  const ParseCase cases[] = {
      {"synthetic", settings(1280, 720, 30, PixelFormat::bgra)},
      {"synthetic:886x1920@30,nv12,orientation=6",
       settings(886, 1920, 30, PixelFormat::nv12_video, 6)},
      {"synthetic@15", settings(1280, 720, 15, PixelFormat::bgra)},
      {"synthetic:640x480", settings(640, 480, 30, PixelFormat::bgra)},
      {"synthetic,nv12full", settings(1280, 720, 30, PixelFormat::nv12_full)},
      {"synthetic,orientation=8,bgra", settings(1280, 720, 30, PixelFormat::bgra, 8)},
      {"synthetic:", std::nullopt},
      {"synthetic:640", std::nullopt},
      {"synthetic:640x", std::nullopt},
      {"synthetic:0x480", std::nullopt},
      {"synthetic:9000x480", std::nullopt},
      {"synthetic:-640x480", std::nullopt},
      {"synthetic@0", std::nullopt},
      {"synthetic@30fps", std::nullopt},
      {"synthetic,yuv", std::nullopt},
      {"synthetic,", std::nullopt},
      {"synthetic,orientation=9", std::nullopt},
      {"synthetic,orientation=", std::nullopt},
      {"synthetic640x480", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = parse_synthetic_video(c.text, error);
    EXPECT_EQ(parsed, c.expected) << c.text;
    // The error text must be empty exactly when parsing succeeds, so a refusal without an
    // explanation fails here too.
    EXPECT_EQ(error.empty(), c.expected.has_value()) << c.text << ": " << error;
  }
}

// ok and makes_source are separate because "none" is a valid text that yields no source: the
// optional has a value, but the pointer in it is null. A text that can't be read gives an empty
// optional and an error.
TEST(CaptureSourceFactory, MakesTheNamedSourcesAndExplainsTextsItCannotRead) {
  struct Case {
    const char* text;
    bool video;
    bool ok;
    bool makes_source;
  };
  // The same word can differ between picture and sound: "synthetic:64x64" is a picture source,
  // while the sound's "synthetic" takes nothing after a colon. Rates have bounds, as "x11@0" and
  // "portal@121" are refused.
  const Case cases[] = {
      {"none", true, true, false},      {"synthetic:64x64", true, true, true},
      {"x11", true, true, true},        {"x11@60", true, true, true},
      {"x11@0", true, false, false},    {"x11:1", true, false, false},
      {"portal", true, true, true},     {"portal@60", true, true, true},
      {"portal@121", true, false, false}, {"portals", true, false, false},
      {"screen", true, false, false},   {"none", false, true, false},
      {"synthetic", false, true, true}, {"pulse", false, true, true},
      {"alsa", false, false, false},    {"synthetic:1", false, false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto source = c.video ? make_video_source(c.text, error) : make_audio_source(c.text, error);
    ASSERT_EQ(source.has_value(), c.ok) << c.text;
    EXPECT_EQ(error.empty(), c.ok) << c.text;
    // The optional may be dereferenced only for accepted texts; for refused ones the matching
    // has_value() check above has already said all there is.
    if (c.ok) {
      EXPECT_EQ(*source != nullptr, c.makes_source) << c.text;
    }
  }
}

TEST(CaptureSourceFactory, DefaultsFollowTheDisplayAndLetTheSoundBeOptional) {
  std::string error;
  // Both Wayland variables are cleared for the whole test, so the session it happens to run in
  // can't turn the default picture into the portal.
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  test::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  // Declared outside the blocks so that the sources outlive the DISPLAY value they were made
  // under.
  std::optional<CaptureSources> headless, desktop;
  {
    test::ScopedEnv display("DISPLAY", std::nullopt);
    headless = make_capture_sources(std::nullopt, std::nullopt, error);
  }
  {
    test::ScopedEnv display("DISPLAY", ":77");
    // Sound asked for as "none" is a choice, not a default: the audio pointer is null and
    // audio_is_default is false. Without a text, as in the headless case, the pulse source is made
    // and marked as the default.
    desktop = make_capture_sources(std::nullopt, std::string("none"), error);
  }

  ASSERT_TRUE(headless && desktop) << error;
  // rfind with position 0 can match only at the start, so a result of 0 means the description
  // begins with this word.
  EXPECT_EQ(headless->video->description().rfind("synthetic", 0), 0u);
  EXPECT_TRUE(headless->audio_is_default);
  ASSERT_TRUE(headless->audio);
  EXPECT_EQ(headless->audio->description().rfind("pulse", 0), 0u);
  // The description is read after the block's DISPLAY value has gone and still names :77, so the
  // source took the display when it was made.
  EXPECT_EQ(desktop->video->description().rfind("x11 :77", 0), 0u);
  EXPECT_FALSE(desktop->audio);
  EXPECT_FALSE(desktop->audio_is_default);
}

TEST(CaptureSourceFactory, TheScreenByDefaultIsThePortalOnWaylandAndX11OnlyOnAnXSession) {
  struct Case {
    std::optional<std::string> display, wayland_display, session_type;
    const char* video;
  };
  // Either sign of Wayland, a WAYLAND_DISPLAY or the session type "wayland", outweighs DISPLAY. An
  // empty WAYLAND_DISPLAY counts as unset, so the last row, with a "tty" session and no DISPLAY,
  // falls through to the synthetic picture.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "synthetic"},
      {":0", std::nullopt, std::nullopt, "x11"},
      {":0", std::nullopt, std::string("x11"), "x11"},
      // Xwayland's DISPLAY on a Wayland session shows no desktop: never taken by default.
      {":0", std::string("wayland-0"), std::nullopt, "portal"},
      {":0", std::nullopt, std::string("wayland"), "portal"},
      {std::nullopt, std::string("wayland-1"), std::string("wayland"), "portal"},
      {std::nullopt, std::string(""), std::string("tty"), "synthetic"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv display("DISPLAY", c.display);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
    test::ScopedEnv session("XDG_SESSION_TYPE", c.session_type);
    EXPECT_EQ(default_video_source(), c.video)
        << c.display.value_or("-") << " " << c.wayland_display.value_or("-") << " "
        << c.session_type.value_or("-");
  }
}

TEST(TestPattern, SameIndexGivesSamePixelsWhateverTheBufferHeld) {
  for (auto format : {PixelFormat::bgra, PixelFormat::nv12_video, PixelFormat::nv12_full}) {
    SCOPED_TRACE(media::to_string(format));
    auto fresh = drawn(318, 180, format, 42, 0x00);
    // This buffer starts with other bytes and another frame's picture, then gets frame 42 drawn
    // over both. Whatever frame 42 left unpainted would differ from the fresh buffer.
    auto reused = drawn(318, 180, format, 977, 0xAB);
    draw_test_pattern(*reused, 42, 30);
    EXPECT_EQ(plane_bytes(*fresh), plane_bytes(*reused));
    // The counter changes the picture from one frame to the next, also away from the moving
    // block in the bottom third: compare the top rows, where the digits are.
    auto next = drawn(318, 180, format, 43);
    // The compared length takes in the row padding. That can't cause the difference by itself,
    // since both buffers were filled with 0 before drawing.
    EXPECT_NE(0, std::memcmp(fresh->base_address(0), next->base_address(0),
                             fresh->bytes_per_row(0) * 20));
  }
}

TEST(TestPattern, CaptureStampReadsBackAtAnySixteenByNineSize) {
  const uint64_t stamp = 0xABCDEF123456ull;
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 720}, {1920, 1080}}) {
    auto buffer = media::PixelBuffer::create(width, height, PixelFormat::nv12_full);
    draw_test_pattern(*buffer, 7, 30, stamp);
    // The reader gets only the luma plane with its size and stride, so the stamp has to be
    // readable from brightness alone. The stride is passed because rows may be longer than the
    // width.
    EXPECT_EQ(read_capture_stamp(buffer->base_address(0), width, height, int(buffer->bytes_per_row(0))), stamp)
        << width;
  }
  // A picture without a stamp reads as none.
  auto plain = drawn(1280, 720, PixelFormat::nv12_full, 7);
  EXPECT_EQ(read_capture_stamp(plain->base_address(0), 1280, 720, int(plain->bytes_per_row(0))), std::nullopt);
}

TEST(TestPattern, Nv12StaysInVideoRangeUnlessFullRangeIsAsked) {
  auto video = drawn(64, 48, PixelFormat::nv12_video, 3);
  auto full = drawn(64, 48, PixelFormat::nv12_full, 3);
  // Collects luma row by row without the padding. drawn() fills padding with 0, which would break
  // the lower bound of 16 below if it were counted.
  auto luma = [](const media::PixelBuffer& b) {
    std::vector<uint8_t> y;
    for (int row = 0; row < b.height(); ++row)
      y.insert(y.end(), b.base_address(0) + row * b.bytes_per_row(0),
               b.base_address(0) + row * b.bytes_per_row(0) + b.width());
    return y;
  };
  auto v = luma(*video);
  auto f = luma(*full);
  // Video range puts black at 16 and white at 235. The full-range picture must reach exactly 0 and
  // 255, which also shows that the two formats aren't drawn with the same levels.
  EXPECT_GE(*std::min_element(v.begin(), v.end()), 16);
  EXPECT_LE(*std::max_element(v.begin(), v.end()), 235);
  EXPECT_EQ(*std::min_element(f.begin(), f.end()), 0);    // the black text box
  EXPECT_EQ(*std::max_element(f.begin(), f.end()), 255);  // the white digits
}

TEST(SyntheticVideoSource, DeliversTimedFramesFromAFewRecycledBuffers) {
  auto settings = *[] {
    std::string error;
    return parse_synthetic_video("synthetic:64x36@200,nv12,orientation=6", error);
  }();
  SyntheticVideoSource source(settings);
  // open() returns a failure if there is one, so a false result means it worked.
  ASSERT_FALSE(source.open());
  std::mutex mutex;
  std::vector<media::SampleBufferPtr> kept;  // holds every frame: the source must not make more
  std::set<const media::PixelBuffer*> buffers;
  // Atomic because the wait below polls it without the mutex, while the sink counts.
  std::atomic<int> calls{0};
  source.start(
      [&](const media::SampleBufferPtr& sample) {
        std::lock_guard lock(mutex);
        buffers.insert(sample->image_buffer().get());
        // Keeping the sample keeps its picture in use. After three samples the source has no free
        // buffer left, and the count must stay at 3.
        if (kept.size() < 8) kept.push_back(sample);
        ++calls;
      },
      [](const replaykit::CaptureSource::End& end) { ADD_FAILURE() << end.reason; });
  ASSERT_TRUE(test::wait_until([&] { return calls >= 3; }));
  source.stop();
  int after_stop = calls;

  std::lock_guard lock(mutex);
  // Three different addresses show that no buffer was handed out twice while a sample still held
  // it.
  EXPECT_EQ(buffers.size(), 3u);
  EXPECT_EQ(calls.load(), 3) << "frames came while every buffer was still held";
  EXPECT_EQ(after_stop, calls.load());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& s = kept[i];
    EXPECT_TRUE(s->is_valid());
    EXPECT_EQ(s->orientation(), 6u);
    EXPECT_EQ(s->image_buffer()->format(), PixelFormat::nv12_video);
    EXPECT_EQ(s->image_buffer()->width(), 64);
    // Capture times follow the frame index at the rate.
    EXPECT_EQ(s->presentation_time().value, int64_t(i));
    // Time is the frame index over the rate: frame 2 at 200 frames a second has value 2 and
    // timescale 200, which is 10 ms.
    EXPECT_EQ(s->presentation_time().timescale, 200);
  }
}

// Samples nobody keeps are refilled for the next frame and give their picture back, so a
// consumer that keeps two of the three pictures still gets every frame after them.
TEST(SyntheticVideoSource, RefillsTheSampleNobodyKeptAndLeavesKeptOnesAlone) {
  SyntheticVideoSource source(SyntheticVideoSettings{64, 36, 200, PixelFormat::bgra, {}});
  ASSERT_FALSE(source.open());
  std::mutex mutex;
  std::vector<media::SampleBufferPtr> kept;
  // A weak pointer watches the sample without keeping it. A shared one would count as a consumer
  // holding on to it and would prevent the very reuse under test.
  std::weak_ptr<media::SampleBuffer> refilled;  // the first sample after the kept ones
  std::vector<bool> later_refilled;
  std::vector<int64_t> later_times;
  std::atomic<int> calls{0};
  source.start(
      [&](const media::SampleBufferPtr& sample) {
        std::lock_guard lock(mutex);
        if (kept.size() < 2) {
          kept.push_back(sample);
        } else {
          if (later_times.empty()) refilled = sample;
          // If the source let the first sample go and made a new one, lock() would give null and
          // the comparison would be false. The first entry compares the sample with itself and is
          // always true; the later ones carry the test.
          later_refilled.push_back(refilled.lock() == sample);
          later_times.push_back(sample->presentation_time().value);
        }
        ++calls;
      },
      [](const replaykit::CaptureSource::End& end) { ADD_FAILURE() << end.reason; });
  ASSERT_TRUE(test::wait_until([&] { return calls >= 8; }));
  source.stop();

  std::lock_guard lock(mutex);
  ASSERT_EQ(kept.size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    EXPECT_EQ(kept[i]->presentation_time().value, i);
    EXPECT_TRUE(kept[i]->image_buffer());
  }
  EXPECT_NE(kept[0]->image_buffer(), kept[1]->image_buffer());
  // Eight calls less the two kept samples leave at least six. Their times must run 2, 3, 4 and so
  // on, since frames 0 and 1 are the kept ones.
  ASSERT_GE(later_times.size(), 6u);
  EXPECT_EQ(std::count(later_refilled.begin(), later_refilled.end(), true),
            std::ptrdiff_t(later_refilled.size()));
  // No frame was skipped for want of a picture.
  for (std::size_t i = 0; i < later_times.size(); ++i) EXPECT_EQ(later_times[i], int64_t(i) + 2);
}

TEST(SyntheticAudioSource, PlaysA1kHzStereoToneInWholeChunks) {
  SyntheticAudioSource source;
  std::mutex mutex;
  std::vector<media::SampleBufferPtr> chunks;
  source.start(
      [&](const media::SampleBufferPtr& sample) {
        std::lock_guard lock(mutex);
        chunks.push_back(sample);
      },
      nullptr);
  // The predicate takes the mutex because the sink may be growing the vector at the same moment.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return chunks.size() >= 2;
  }));
  source.stop();

  std::lock_guard lock(mutex);
  const auto& first = chunks[0];
  ASSERT_TRUE(first->is_valid());
  EXPECT_EQ(*first->audio_format(), capture_audio_format());
  EXPECT_EQ(first->num_samples(), long(kCaptureChunkFrames));
  // Sound times count frames at 48000 a second, so the second chunk starts at exactly one chunk's
  // length.
  EXPECT_EQ(chunks[1]->presentation_time().value, int64_t(kCaptureChunkFrames));
  EXPECT_EQ(chunks[1]->presentation_time().timescale, 48000);

  // Two zero crossings per millisecond; both channels alike.
  const auto* samples = reinterpret_cast<const int16_t*>(first->data_buffer()->data());
  int crossings = 0;
  // Samples are interleaved, with frame i at 2 * i and 2 * i + 1. The loop starts at 1 because
  // each step looks back at the frame before.
  for (uint32_t i = 1; i < kCaptureChunkFrames; ++i) {
    EXPECT_EQ(samples[2 * i], samples[2 * i + 1]);
    // Zero counts as positive, so a sample that lands exactly on 0 doesn't add a second crossing.
    if ((samples[2 * (i - 1)] < 0) != (samples[2 * i] < 0)) ++crossings;
  }
  double ms = kCaptureChunkFrames * 1000.0 / 48000;
  // A 1 kHz wave at 48000 Hz repeats every 48 frames and changes sign twice in that time. A chunk
  // of 480 frames would last 10 ms and hold about 20 crossings; the tolerance allows for one more
  // or less at the edges.
  EXPECT_NEAR(crossings / ms, 2.0, 0.1);
  // The phase follows the frame count: chunk two continues where chunk one ended.
  std::vector<int16_t> expected(2 * kCaptureChunkFrames);
  // Both numbers are one chunk: the tone starts one chunk in and runs for one chunk. The
  // comparison below is in bytes, hence two per sample.
  SyntheticAudioSource::fill_tone(expected.data(), kCaptureChunkFrames, kCaptureChunkFrames);
  EXPECT_EQ(0, std::memcmp(expected.data(), chunks[1]->data_buffer()->data(), expected.size() * 2));
}

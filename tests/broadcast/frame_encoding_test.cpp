// Captured frames through SampleHandler's intake and both encoders, checked on the decoded
// JPEGs that the receiver would get.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/shared_settings.h"
#include "handler_harness.h"
#include "platform/dispatch/queue.h"
#include "platform/replaykit/test_pattern.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using pavonar::media::PixelBufferPtr;
using pavonar::media::PixelFormat;
using pavonar::test::ScopedEnv;
using pavonar::test::wait_until;
namespace common = pavonar::common;

namespace pavonar::broadcast::test {
namespace {

constexpr int kNewerEncoder = 17;
constexpr int kOlderEncoder = 15;

std::string level_name(int level) { return level == kNewerEncoder ? "NewerEncoder" : "OlderEncoder"; }

void set_quality(int64_t quality) {
  shared_settings()->set_integer(common::kQuality, quality);
  shared_settings()->synchronize();
}

PixelBufferPtr pattern_frame(uint64_t index) {
  auto frame = media::PixelBuffer::create(1280, 720, PixelFormat::bgra);
  replaykit::draw_test_pattern(*frame, index, 30);
  return frame;
}

PixelBufferPtr solid_frame(uint8_t grey, int width = 1280, int height = 720) {
  return grey_frame(width, height, PixelFormat::bgra, [grey](int, int) { return grey; });
}

// ---------------------------------------------------------------------------------------
// Letterbox geometry: a portrait 886 × 1920 screen and a desktop's 2560 × 1080, each with
// its top quarter a darker grey so that the direction of a quarter turn shows.

enum class Side { top, left, right };

struct GeometryCase {
  int level;
  PixelFormat format;
  uint32_t orientation;
  Box expected;
  Side marker;  // where the screen's top ends up
  int width = 886, height = 1920;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
  *os << "level " << c.level << ", " << media::to_string(c.format) << ", orientation " << c.orientation << ", "
      << c.width << "x" << c.height;
}

std::string geometry_name(const testing::TestParamInfo<GeometryCase>& info) {
  return level_name(info.param.level) + "_" + media::to_string(info.param.format) + "_orientation" +
         std::to_string(info.param.orientation) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

class FrameGeometry : public HandlerTest, public testing::WithParamInterface<GeometryCase> {};

TEST_P(FrameGeometry, ScreenIsLetterboxedAsTheReceiverExpects) {
  const GeometryCase& c = GetParam();
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::to_string(c.level));
  set_quality(100);
  start();
  connect_receiver();

  const int quarter = c.height / 4;
  auto screen =
      grey_frame(c.width, c.height, c.format, [quarter](int, int y) { return uint8_t(y < quarter ? 160 : 255); });
  feed_and_finish(screen, c.orientation);
  Picture picture = decode_jpeg(get_image());
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);

  // JPEG blurs edges by a pixel or two.
  const Box box = bright_box(picture);
  EXPECT_NEAR(box.x, c.expected.x, 2);
  EXPECT_NEAR(box.y, c.expected.y, 2);
  EXPECT_NEAR(box.width, c.expected.width, 2);
  EXPECT_NEAR(box.height, c.expected.height, 2);

  // Bands just inside the picture's edges: the darker one is where the screen's top went.
  const int x0 = box.x + 4, y0 = box.y + 4, x1 = box.x + box.width - 4, y1 = box.y + box.height - 4;
  const double top = picture.mean(x0, y0, x1, y0 + 20), bottom = picture.mean(x0, y1 - 20, x1, y1);
  const double left = picture.mean(x0, y0, x0 + 20, y1), right = picture.mean(x1 - 20, y0, x1, y1);
  switch (c.marker) {
    case Side::top:
      EXPECT_LT(top, 200);
      EXPECT_GT(bottom, 230);
      break;
    case Side::left:
      EXPECT_LT(left, 200);
      EXPECT_GT(right, 230);
      break;
    case Side::right:
      EXPECT_LT(right, 200);
      EXPECT_GT(left, 230);
      break;
  }
}

std::vector<GeometryCase> geometry_cases() {
  const Box upright{474, 0, 332, 720};
  const Box turned{0, 65, 1280, 590};
  std::vector<GeometryCase> cases;
  for (int level : {kNewerEncoder, kOlderEncoder}) {
    for (PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12_video}) {
      cases.push_back({level, format, 1, upright, Side::top});
      if (format == PixelFormat::bgra) cases.push_back({level, format, 0, upright, Side::top});  // none attached
      // 8 turns clockwise, 6 counter-clockwise.
      cases.push_back({level, format, 8, turned, Side::right});
      cases.push_back({level, format, 6, turned, Side::left});
      // Wider than 16:9: the whole width, bars above and below.
      cases.push_back({level, format, format == PixelFormat::bgra ? 0u : 1u, {0, 90, 1280, 540}, Side::top, 2560, 1080});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothEncoders, FrameGeometry, testing::ValuesIn(geometry_cases()), geometry_name);

// ---------------------------------------------------------------------------------------
// Per-encoder behaviour over the server.

class FrameEncoding : public HandlerTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    level_ = std::make_unique<ScopedEnv>("PAVONAR_PLATFORM_LEVEL", std::to_string(GetParam()));
  }
  void TearDown() override {
    HandlerTest::TearDown();
    level_.reset();
  }
  std::unique_ptr<ScopedEnv> level_;
};

TEST_P(FrameEncoding, ServesA1280x720JpegThatFollowsTheScreen) {
  set_quality(75);
  start();
  connect_receiver();

  feed_and_finish(pattern_frame(0));
  const std::string first = get_image();
  feed_and_finish(pattern_frame(1));
  const std::string second = get_image();

  Picture a = decode_jpeg(first), b = decode_jpeg(second);
  ASSERT_EQ(a.width, 1280);
  ASSERT_EQ(a.height, 720);
  ASSERT_EQ(b.width, 1280);
  ASSERT_EQ(b.height, 720);
  // The moving block and the frame counter change a clearly visible area.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.luma.size(); ++i) changed += std::abs(int(a.luma[i]) - int(b.luma[i])) > 40;
  EXPECT_GT(changed, 1000u);
  // What the server sent is the newest frame itself.
  auto newest = handler_->screenData().take_reference();
  ASSERT_TRUE(newest);
  EXPECT_EQ(second, std::string(newest->begin(), newest->end()));
}

TEST_P(FrameEncoding, AFrameArrivingWhileOneIsInWorkIsDroppedNotQueued) {
  set_quality(50);
  start();
  connect_receiver();

  // Every thread of the encoder's target queue waits, so an accepted frame stays in work
  // (taken in, not yet encoded) until they are let go. Far more waiting blocks than threads
  // are queued: the frame's block is queued behind all of them.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void let_go() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  // Let go also when an assertion ends the test early.
  std::shared_ptr<void> let_go_at_exit(nullptr, [gate](void*) { gate->let_go(); });
  auto busy = dispatch::global_queue(dispatch::Priority::high);
  const unsigned blockers = 256 + 2 * std::thread::hardware_concurrency();
  for (unsigned i = 0; i < blockers; ++i) {
    busy->async([gate] {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }

  auto in_work = solid_frame(200);
  feed(in_work);
  EXPECT_FALSE(released(in_work));
  EXPECT_EQ(count_logged("_processVideoSemaphore gelockt"), 0u);

  for (int i = 1; i <= 5; ++i) {
    auto late = solid_frame(40);
    feed(late);
    // Dropped on the spot: logged, and nothing of it is kept for later.
    EXPECT_EQ(count_logged("_processVideoSemaphore gelockt"), std::size_t(i));
    EXPECT_TRUE(released(late));
  }
  gate->let_go();
  ASSERT_TRUE(wait_until([&] { return released(in_work); }));
  EXPECT_NEAR(decode_jpeg(handler_->screenData().take_reference()).mean(0, 0, 1280, 720), 200, 6);

  // Once the frame in work is done, the next one is taken in again.
  auto next = solid_frame(120);
  feed_and_finish(next);
  EXPECT_EQ(count_logged("_processVideoSemaphore gelockt"), 5u);
  EXPECT_NEAR(decode_jpeg(handler_->screenData().take_reference()).mean(0, 0, 1280, 720), 120, 6);
}

TEST_P(FrameEncoding, QualityChangeTakesEffectAtTheNextFrame) {
  set_quality(25);
  start();
  connect_receiver();
  auto screen = pattern_frame(7);

  feed_and_finish(screen);
  auto low = handler_->screenData().take_reference();
  set_quality(100);
  feed_and_finish(screen);
  auto high = handler_->screenData().take_reference();
  set_quality(25);
  feed_and_finish(screen);
  auto low_again = handler_->screenData().take_reference();

  ASSERT_TRUE(low && high && low_again);
  EXPECT_GT(high->size(), low->size() * 5 / 4);
  EXPECT_EQ(*low_again, *low);
}

TEST_P(FrameEncoding, NothingIsProcessedBeforeTheReceiversFirstConnection) {
  shared_settings()->set_bool(common::kAudio, true);
  set_quality(50);
  start();

  auto screen = solid_frame(200);
  feed(screen);
  media::AudioStreamBasicDescription format;
  format.sample_rate = 48000;
  format.format_flags = media::kAudioFormatFlagIsSignedInteger | media::kAudioFormatFlagIsPacked;
  format.bits_per_channel = 16;
  format.channels_per_frame = 2;
  format.bytes_per_frame = format.bytes_per_packet = 4;
  format.frames_per_packet = 1;
  auto sound = media::SampleBuffer::make_audio(
      format, 256, {foundation::make_data(foundation::Data(256 * 4, 0))}, {0, 48000});
  handler_->processSampleBuffer(sound, replaykit::SampleBufferType::audio_app);

  // Neither sample is kept for work, no audio format is set up, no frame exists.
  EXPECT_TRUE(released(screen));
  EXPECT_EQ(sound.use_count(), 1);
  EXPECT_FALSE(handler_->outFormat());
  EXPECT_FALSE(handler_->screenData().take_reference());

  // The same samples are taken in once the receiver has connected.
  connect_receiver();
  handler_->processSampleBuffer(sound, replaykit::SampleBufferType::audio_app);
  EXPECT_TRUE(handler_->outFormat());
  feed_and_finish(screen);
  EXPECT_TRUE(handler_->screenData().take_reference());
}

INSTANTIATE_TEST_SUITE_P(BothEncoders, FrameEncoding, testing::Values(kNewerEncoder, kOlderEncoder),
                         [](const testing::TestParamInfo<int>& info) { return level_name(info.param); });

// The newer encoder makes its session only when the quality differs from the last one, which
// starts at 0: without a quality setting the first frame finds no session and fails, and
// the failure makes the next frame build the session with the default quality 0.5.
TEST_F(HandlerTest, NewerEncoderWithoutAQualitySettingEncodesFromTheSecondFrameAtHalfQuality) {
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::to_string(kNewerEncoder));
  start();
  connect_receiver();
  auto screen = pattern_frame(3);

  feed_and_finish(screen);
  EXPECT_FALSE(handler_->screenData().take_reference());

  feed_and_finish(screen);
  auto by_default = handler_->screenData().take_reference();
  ASSERT_TRUE(by_default);

  set_quality(50);
  feed_and_finish(screen);
  auto at_half = handler_->screenData().take_reference();
  ASSERT_TRUE(at_half);
  EXPECT_NE(at_half, by_default);
  EXPECT_EQ(*at_half, *by_default);
}

// The newer encoder's frames live in buffers that its session reuses: a frame a reader still
// holds (a response being sent) keeps its bytes while later frames are encoded, and each
// frame is logged once ("NSData deallocator") after its last reader has let go of it, when
// the session takes its buffer back at a later frame.
TEST_F(HandlerTest, NewerEncoderKeepsHeldFramesIntactAndLogsEachReleasedFrameOnce) {
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::to_string(kNewerEncoder));
  set_quality(50);
  start();
  connect_receiver();

  feed_and_finish(solid_frame(200));
  auto held = handler_->screenData().take_reference();
  ASSERT_TRUE(held);
  const foundation::Data as_served = *held;
  for (uint8_t grey : {40, 80, 120}) feed_and_finish(solid_frame(grey));
  EXPECT_EQ(*held, as_served);
  EXPECT_NEAR(decode_jpeg(held).mean(0, 0, 1280, 720), 200, 6);
  // The newest-frame slot let go of the 40 and 80 frames; the 40 one was taken back when the
  // 120 frame was encoded.
  EXPECT_EQ(count_logged("NSData deallocator"), 1u);

  held.reset();
  feed_and_finish(solid_frame(160));
  EXPECT_EQ(count_logged("NSData deallocator"), 3u);  // and now the 200 and 80 ones
  EXPECT_NEAR(decode_jpeg(handler_->screenData().take_reference()).mean(0, 0, 1280, 720), 160, 6);
}

}  // namespace

// A capture that hands over shared surfaces (attributes with surface properties and a pixel
// format description) is re-wrapped around the same pixels and encoded like any other frame.
TEST_F(HandlerTest, NewerEncoderTakesSurfaceBackedFrames) {
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::to_string(kNewerEncoder));
  set_quality(50);
  start();
  connect_receiver();
  auto plain = grey_frame(886, 1920, media::PixelFormat::nv12_video, [](int, int) { return uint8_t{235}; });
  media::Attributes attributes = {{media::kAttrIOSurfaceProperties, {{"Global", true}}},
                                  {media::kAttrPixelFormatDescription, {{"ContainsAlpha", false}}}};
  auto shared = media::PixelBuffer::create_with_surface(plain->surface(), plain->width(), plain->height(),
                                                        plain->format(), attributes);
  ASSERT_TRUE(shared && shared->is_surface_backed());
  feed_and_finish(shared);
  auto picture = decode_jpeg(handler_->screenData().take_reference());
  ASSERT_EQ(picture.width, 1280);
  Box box = bright_box(picture);
  EXPECT_NEAR(box.x, 474, 2);
  EXPECT_NEAR(box.width, 332, 2);
}

}  // namespace pavonar::broadcast::test

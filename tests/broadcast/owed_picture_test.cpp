// The X11 screen source feeding SampleHandler, wired as the broadcast host wires them: a
// picture that did not reach the newest-frame slot is taken again, so a still screen reaches
// a receiver that connects late and a burst of changes ends with the last picture served.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/shared_settings.h"
#include "handler_harness.h"
#include "platform/dispatch/queue.h"
#include "platform/replaykit/x11_video_source.h"
#include "support/decoded_picture.h"
#include "support/private_servers.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/x_painter.h"

using pavonar::test::ScopedEnv;
using pavonar::test::wait_until;
using namespace std::chrono_literals;

namespace pavonar::broadcast::test {
namespace {

// The mean colour of the square of side 40 around (x, y) of a picture.
pavonar::test::Colour colour_at(const std::string& jpeg, int x, int y) {
  return pavonar::test::mean_colour(jpeg, x - 20, y - 20, x + 20, y + 20);
}

// The X11 source of a private Xvfb, handing its frames to the handler and told by the
// handler when a picture is owed, as the host does. Also notes the centre colour of the
// last frame it handed over.
class ScreenFeed {
 public:
  ScreenFeed(const std::string& display, SampleHandler& handler) : source_(display, 60), handler_(handler) {}
  ~ScreenFeed() {
    source_.stop();
    handler_.set_picture_owed_handler(nullptr);
  }

  bool start() {
    if (source_.open()) return false;
    handler_.set_picture_owed_handler([this] { source_.picture_owed(); });
    source_.start(
        [this](const media::SampleBufferPtr& sample) {
          const auto& image = sample->image_buffer();
          const uint8_t* p = image->base_address(0) + image->bytes_per_row(0) * (image->height() / 2) +
                             std::size_t(image->width() / 2) * 4;
          last_handed_ = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
          handed_ = true;
          handler_.processSampleBuffer(sample, replaykit::SampleBufferType::video);
        },
        [](const replaykit::CaptureSource::End& end) { ADD_FAILURE() << end.reason; });
    return true;
  }
  bool handed() const { return handed_; }
  uint32_t last_handed() const { return last_handed_; }

 private:
  replaykit::X11VideoSource source_;
  SampleHandler& handler_;
  std::atomic<bool> handed_{false};
  std::atomic<uint32_t> last_handed_{0xffffffff};
};

// Holds every thread of the encoder's target queue, so a frame taken in stays in work until
// let go; far more waiting blocks than threads are queued.
class EncoderHold {
 public:
  EncoderHold() : gate_(std::make_shared<Gate>()) {
    auto busy = dispatch::global_queue(dispatch::Priority::high);
    const unsigned blockers = 256 + 2 * std::thread::hardware_concurrency();
    for (unsigned i = 0; i < blockers; ++i) {
      busy->async([gate = gate_] {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
      });
    }
  }
  ~EncoderHold() { let_go(); }
  void let_go() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->cv.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
};

constexpr uint32_t kBlue = 0x3080d0;

struct LateCase {
  const char* name;
  int level;                       // the encoder: 17 newer, 15 older
  std::optional<int64_t> quality;  // "roku.quality"; none leaves it out, as a hand-seeded setup does
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateReceiver : public HandlerTest, public testing::WithParamInterface<LateCase> {};

TEST_P(LateReceiver, GetsTheStillScreenSoonAfterItsFirstRequest) {
  const LateCase& c = GetParam();
  pavonar::test::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  pavonar::test::XPainter painter(xvfb.display());
  ASSERT_TRUE(painter.connected());
  painter.fill_screen(kBlue);
  ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::to_string(c.level));
  if (c.quality) {
    shared_settings()->set_integer(common::kQuality, *c.quality);
    shared_settings()->synchronize();
  }
  start();
  ScreenFeed feed(xvfb.display(), *handler_);
  ASSERT_TRUE(feed.start());

  // The screen is handed over once, before anyone connected, and then stays still.
  ASSERT_TRUE(wait_until([&] { return feed.handed(); }));
  EXPECT_EQ(feed.last_handed(), kBlue);
  connect_receiver();

  // The 640 × 480 screen fills the middle 960 × 720 of the picture; the bars stay black.
  std::string picture;
  EXPECT_TRUE(wait_until([&] { return colour_at(picture = get_image(), 640, 360).near(kBlue); }, 5s))
      << "the receiver got " << colour_at(picture, 640, 360) << " in the middle";
  EXPECT_TRUE(colour_at(picture, 200, 40).near(kBlue)) << colour_at(picture, 200, 40);
  EXPECT_TRUE(colour_at(picture, 1080, 680).near(kBlue)) << colour_at(picture, 1080, 680);
  EXPECT_TRUE(colour_at(picture, 60, 360).near(0)) << colour_at(picture, 60, 360);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, LateReceiver,
    testing::Values(LateCase{"NewerEncoderWithoutQuality", 17, std::nullopt},
                    LateCase{"NewerEncoderAtQuality50", 17, 50},
                    LateCase{"OlderEncoderWithoutQuality", 15, std::nullopt}),
    [](const testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, BurstWhileTheEncoderIsBusyEndsWithTheLastPictureServed) {
  pavonar::test::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  pavonar::test::XPainter painter(xvfb.display());
  ASSERT_TRUE(painter.connected());
  painter.fill_screen(0x202020);
  shared_settings()->set_integer(common::kQuality, 75);
  shared_settings()->synchronize();
  start();
  connect_receiver();
  ScreenFeed feed(xvfb.display(), *handler_);
  ASSERT_TRUE(feed.start());
  ASSERT_TRUE(wait_until([&] { return colour_at(get_image(), 640, 360).near(0x202020); }));

  // The first change is taken in and held in work; the later ones are handed over while it
  // is, and dropped.
  EncoderHold hold;
  for (uint32_t colour : {0xd02020u, 0x20d020u, kBlue}) {
    painter.fill_screen(colour);
    ASSERT_TRUE(wait_until([&] { return feed.last_handed() == colour; }));
  }
  EXPECT_GE(count_logged("_processVideoSemaphore gelockt"), 1u);
  hold.let_go();

  std::string picture;
  EXPECT_TRUE(wait_until([&] { return colour_at(picture = get_image(), 640, 360).near(kBlue); }, 5s))
      << "the receiver kept " << colour_at(picture, 640, 360);
}

}  // namespace
}  // namespace pavonar::broadcast::test

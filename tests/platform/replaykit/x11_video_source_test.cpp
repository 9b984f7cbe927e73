// The X11 screen source against a private Xvfb server, and its failures without one.

#include "platform/replaykit/x11_video_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "child_process.h"
#include "support/arrival_times.h"
#include "support/private_servers.h"
#include "support/x_painter.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

using test::Xvfb;
using Painter = test::XPainter;

struct Captured {
  std::mutex mutex;
  std::vector<media::SampleBufferPtr> frames;
  std::string failure;
  std::atomic<bool> failed{false};

  CaptureSource::SampleSink sink() {
    return [this](const media::SampleBufferPtr& sample) {
      std::lock_guard lock(mutex);
      if (frames.size() < 2) frames.push_back(sample);
    };
  }
  CaptureSource::EndHandler on_end() {
    return [this](const CaptureSource::End& end) {
      std::lock_guard lock(mutex);
      failure = end.reason;
      failed = true;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

}  // namespace

TEST(X11VideoSource, MakesAFrameOnlyWhenTheScreenChangedAndEveryFrameShowsTheWholeScreenNow) {
  Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  Painter painter(xvfb.display());
  ASSERT_TRUE(painter.connected());
  X11VideoSource source(xvfb.display(), 60);
  ASSERT_EQ(source.open(), std::nullopt);

  // Each frame's colour (0xRRGGBB) at the top, middle and bottom rows; the frames themselves
  // are let go at once, so the source can fill their segments again.
  using Probes = std::array<uint32_t, 3>;
  std::mutex mutex;
  std::vector<Probes> frames;
  source.start(
      [&](const media::SampleBufferPtr& sample) {
        const auto& image = sample->image_buffer();
        Probes probes{};
        const int rows[] = {10, 240, 470};
        for (int i = 0; i < 3; ++i) {
          const uint8_t* p = image->base_address(0) + image->bytes_per_row(0) * rows[i] + 320 * 4;
          probes[i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        std::lock_guard lock(mutex);
        frames.push_back(probes);
      },
      [](const replaykit::CaptureSource::End& end) { ADD_FAILURE() << end.reason; });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return frames.size();
  };
  auto last = [&] {
    std::lock_guard lock(mutex);
    return frames.back();
  };
  ASSERT_TRUE(test::wait_until([&] { return count() == 1; }));
  EXPECT_EQ(last(), (Probes{0, 0, 0}));
  // A still screen: at 60 frames a second a dozen frames would have come by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(), 1u);

  // Changes land in the segments one after the other; each frame must still show all of them.
  painter.fill_rows(0xff0000, 0, 20);
  ASSERT_TRUE(test::wait_until([&] { return count() >= 2; }));
  EXPECT_EQ(last(), (Probes{0xff0000, 0, 0}));
  painter.fill_rows(0x00ff00, 460, 20);
  ASSERT_TRUE(test::wait_until([&] { return count() >= 3 && last()[2] == 0x00ff00; }));
  EXPECT_EQ(last(), (Probes{0xff0000, 0, 0x00ff00}));
  painter.fill_rows(0x0000ff, 230, 20);
  ASSERT_TRUE(test::wait_until([&] { return last()[1] == 0x0000ff; }));
  EXPECT_EQ(last(), (Probes{0xff0000, 0x0000ff, 0x00ff00}));
  source.stop();
}

TEST(X11VideoSource, TakesAChangeBetweenTicksWhenItComesButAtMostOnePictureATick) {
  // Content that changes at the capture rate may change just after a tick. One tick a second
  // here: tick 1 finds a still screen, the change comes half-way to tick 2.
  Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  Painter painter(xvfb.display());
  ASSERT_TRUE(painter.connected());
  X11VideoSource source(xvfb.display(), 1);
  ASSERT_EQ(source.open(), std::nullopt);
  test::ArrivalTimes arrivals;
  source.start(arrivals.sink(),
               [](const replaykit::CaptureSource::End& end) { ADD_FAILURE() << end.reason; });
  auto arrival = [&](std::size_t index) { return arrivals.at(index); };
  ASSERT_TRUE(test::wait_until([&] { return arrival(0).has_value(); }));
  const auto tick0 = *arrival(0);  // the first tick takes the screen at once

  std::this_thread::sleep_until(tick0 + 1500ms);
  painter.fill_rows(0xff0000, 0, 20);
  ASSERT_TRUE(test::wait_until([&] { return arrival(1).has_value(); }, 5s));
  EXPECT_LT(*arrival(1) - tick0, 1800ms) << "the change waited for the next tick";

  // A second change in the same tick waits for the next one.
  painter.fill_rows(0x00ff00, 0, 20);
  ASSERT_TRUE(test::wait_until([&] { return arrival(2).has_value(); }, 5s));
  EXPECT_GE(*arrival(2) - tick0, 1900ms) << "two pictures in one tick";
  source.stop();
}

TEST(X11VideoSource, CapturesTheRootWindowAsBgraUntilTheDisplayGoesAway) {
  Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  X11VideoSource source(xvfb.display(), 60);
  ASSERT_EQ(source.open(), std::nullopt);
  EXPECT_EQ(source.description(), "x11 " + xvfb.display() + " 640x480@60");

  Captured captured;
  source.start(captured.sink(), captured.on_end());
  ASSERT_TRUE(test::wait_until([&] { return captured.count() >= 1; }));
  {
    std::lock_guard lock(captured.mutex);
    const auto& image = captured.frames[0]->image_buffer();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), media::PixelFormat::bgra);
    EXPECT_EQ(image->width(), 640);
    EXPECT_EQ(image->height(), 480);
    EXPECT_FALSE(captured.frames[0]->orientation());
  }

  xvfb.kill();
  ASSERT_TRUE(test::wait_until([&] { return captured.failed.load(); }));
  source.stop();
  std::lock_guard lock(captured.mutex);
  EXPECT_EQ(captured.failure,
            "Screen capture failed: lost the connection to display " + xvfb.display());
}

TEST(X11VideoSource, ExplainsAMissingOrUnreachableDisplay) {
  X11VideoSource unset("", 30);
  EXPECT_EQ(unset.open(), "Screen capture failed: no display to capture (DISPLAY is not set)");
  X11VideoSource unreachable(":399", 30);
  EXPECT_EQ(unreachable.open(), "Screen capture failed: cannot open display :399");
  unreachable.stop();  // never started: nothing to do
}

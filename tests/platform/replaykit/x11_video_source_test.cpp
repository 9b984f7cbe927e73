// The X11 screen source against a private Xvfb server, and its failures without one.

#include "platform/replaykit/x11_video_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "child_process.h"
#include "support/private_servers.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

using test::Xvfb;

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
  CaptureSource::FailureHandler on_failure() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex);
      failure = reason;
      failed = true;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

}  // namespace

TEST(X11VideoSource, CapturesTheRootWindowAsOpaqueBgraUntilTheDisplayGoesAway) {
  Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  X11VideoSource source(xvfb.display(), 60);
  ASSERT_EQ(source.open(), std::nullopt);
  EXPECT_EQ(source.description(), "x11 " + xvfb.display() + " 640x480@60");

  Captured captured;
  source.start(captured.sink(), captured.on_failure());
  ASSERT_TRUE(test::wait_until([&] { return captured.count() >= 1; }));
  {
    std::lock_guard lock(captured.mutex);
    const auto& image = captured.frames[0]->image_buffer();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), media::PixelFormat::bgra);
    EXPECT_EQ(image->width(), 640);
    EXPECT_EQ(image->height(), 480);
    EXPECT_FALSE(captured.frames[0]->orientation());
    // Xvfb's root is black with the X byte 0; the frame must come out opaque.
    const uint8_t* corner = image->base_address(0) + image->bytes_per_row(0) * 479 + 639 * 4;
    EXPECT_EQ(corner[3], 0xFF);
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

// The sound-server source against a private PulseAudio server with a silent sink, and its
// failures when no server answers or the server goes away.

#include "platform/replaykit/pulse_audio_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "child_process.h"
#include "platform/replaykit/capture_audio_format.h"
#include "support/private_servers.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

// Points the sound client of this process at `server` for one test.
class PulseServerVariable {
 public:
  explicit PulseServerVariable(const std::string& server) {
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~PulseServerVariable() { unsetenv("PULSE_SERVER"); }
};

using test::PulseServer;

}  // namespace

TEST(PulseAudioSource, SaysSoWhenNoSoundServerAnswers) {
  PulseServerVariable dead("unix:" + (test::home() / "no-server-here").string());
  PulseAudioSource source;
  auto reason = source.open();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->rfind("Sound capture failed: no sound server answered (", 0), 0u) << *reason;
  source.stop();  // never started: nothing to do
}

TEST(PulseAudioSource, RecordsTheDefaultMonitorInChunksUntilTheServerGoesAway) {
  PulseServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  PulseServerVariable variable(server.address());
  PulseAudioSource source;
  ASSERT_EQ(source.open(), std::nullopt);

  std::mutex mutex;
  std::vector<media::SampleBufferPtr> chunks;
  std::string failure;
  std::atomic<bool> failed{false};
  source.start(
      [&](const media::SampleBufferPtr& sample) {
        std::lock_guard lock(mutex);
        if (chunks.size() < 2) chunks.push_back(sample);
      },
      [&](const CaptureSource::End& end) {
        std::lock_guard lock(mutex);
        failure = end.reason;
        failed = true;
      });
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return chunks.size() >= 2;
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(chunks[0]->is_valid());
    EXPECT_EQ(*chunks[0]->audio_format(), capture_audio_format());
    EXPECT_EQ(chunks[0]->num_samples(), long(kCaptureChunkFrames));
    EXPECT_EQ(chunks[1]->presentation_time().value, int64_t(kCaptureChunkFrames));
  }

  server.kill();
  ASSERT_TRUE(test::wait_until([&] { return failed.load(); }));
  source.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(failure.rfind("Sound capture failed: the sound server went away (", 0), 0u) << failure;
}

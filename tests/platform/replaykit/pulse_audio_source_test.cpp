// The sound-server source against a private PulseAudio server with a silent sink, and its
// failures when no server answers or the server goes away; and how it follows the desktop's
// output on PulseAudio and on PipeWire's PulseAudio server.

#include "platform/replaykit/pulse_audio_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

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

// Runs pactl against the sound server this process uses; false when it fails.
bool pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/pactl");
  auto child = test::ChildProcess::spawn(args);
  const auto code = child ? child->exit_code(10s) : std::nullopt;
  if (code == 0) return true;
  ADD_FAILURE() << "pactl " << args[1] << ": " << (child ? child->err() : "cannot start it");
  return false;
}

// A WAV file of a 440 Hz tone, stereo, 48 kHz, 16 bits, at a quarter of full scale (RMS
// 0.177 of full scale).
std::filesystem::path write_tone(double seconds) {
  const auto path = test::home() / "tone.wav";
  const uint32_t frames = uint32_t(seconds * 48000);
  std::vector<int16_t> samples(std::size_t(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] = int16_t(std::lround(0.25 * 32767 * std::sin(2 * M_PI * 440 * i / 48000.0)));
  const uint32_t data_bytes = uint32_t(samples.size() * 2);
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << u32(36 + data_bytes) << "WAVEfmt " << u32(16) << u16(1) << u16(2) << u32(48000)
      << u32(48000 * 4) << u16(4) << u16(16) << "data" << u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
  return path;
}

// The level of each recorded chunk (mean square of its samples, full scale 1) and when it
// came.
class Levels {
 public:
  void add(const media::SampleBufferPtr& sample) {
    const auto* data = reinterpret_cast<const int16_t*>(sample->data_buffer()->data());
    const std::size_t count = std::size_t(sample->num_samples()) * kCaptureChannels;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double(data[i]) * data[i];
    std::lock_guard lock(mutex_);
    mean_squares_.push_back(sum / count / (32768.0 * 32768.0));
    arrivals_.push_back(std::chrono::steady_clock::now());
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return mean_squares_.size();
  }
  // RMS of the chunks [from, to).
  double rms(std::size_t from, std::size_t to) {
    std::lock_guard lock(mutex_);
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += mean_squares_[i];
    return std::sqrt(sum / double(to - from));
  }
  // The longest run of quiet chunks from `from` on.
  std::size_t longest_quiet_run(std::size_t from) {
    std::lock_guard lock(mutex_);
    std::size_t longest = 0, run = 0;
    for (std::size_t i = from; i < mean_squares_.size(); ++i) {
      run = std::sqrt(mean_squares_[i]) < kQuiet ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }
  // The longest wait for a chunk from `from` on, in seconds (a figure, not checked: it is
  // the servers' timing as much as ours).
  double longest_wait(std::size_t from) {
    std::lock_guard lock(mutex_);
    std::chrono::steady_clock::duration longest{};
    for (std::size_t i = std::max<std::size_t>(from, 1); i < arrivals_.size(); ++i)
      longest = std::max(longest, arrivals_[i] - arrivals_[i - 1]);
    return std::chrono::duration<double>(longest).count();
  }
  bool loud_for(std::size_t chunks) {
    std::lock_guard lock(mutex_);
    if (mean_squares_.size() < chunks) return false;
    for (std::size_t i = mean_squares_.size() - chunks; i < mean_squares_.size(); ++i)
      if (std::sqrt(mean_squares_[i]) < kQuiet) return false;
    return true;
  }

  static constexpr double kQuiet = 0.05;

 private:
  std::mutex mutex_;
  std::vector<double> mean_squares_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

// A desktop with two outputs, "speakers" (the default) and "headset", and a player that plays
// a tone on the default output; while the source records, the user picks the headset. What
// the source records before and after shows whether it followed. `microphone` adds an input,
// as most desktops have, so that the server's default input is not an output's monitor.
void records_the_output_the_user_picks(const char* server, bool microphone) {
  if (access("/usr/bin/pactl", X_OK) != 0 || access("/usr/bin/paplay", X_OK) != 0)
    GTEST_SKIP() << "pactl and paplay are not installed (tools/install-deps.sh installs them)";
  for (const char* output : {"speakers", "headset"})
    ASSERT_TRUE(pactl({"load-module", "module-null-sink", std::string("sink_name=") + output,
                       std::string("sink_properties=device.description=") + output}));
  if (microphone)
    ASSERT_TRUE(pactl({"load-module", "module-null-source", "source_name=microphone"}));
  ASSERT_TRUE(pactl({"set-default-sink", "speakers"}));
  // At a latency a desktop's player asks for. (paplay's own default buffer of 2 s makes a
  // null sink that it wakes up work in 2 s blocks until the recording arrives: the moved
  // recording then waits up to that long for its first chunk, an effect of the null sink.)
  auto player = test::ChildProcess::spawn({"/usr/bin/paplay", "--latency-msec=100", write_tone(30).string()});
  ASSERT_TRUE(player);

  PulseAudioSource source;
  ASSERT_EQ(source.open(), std::nullopt);
  Levels levels;
  std::atomic<bool> failed{false};
  source.start([&](const media::SampleBufferPtr& sample) { levels.add(sample); },
               [&](const CaptureSource::End&) { failed = true; });
  constexpr std::size_t kHalfSecond = 24;  // chunks of 1024 frames at 48 kHz
  ASSERT_TRUE(test::wait_until([&] { return levels.loud_for(5); }, 10s)) << "the tone never came";
  const std::size_t before_from = levels.count();
  ASSERT_TRUE(test::wait_until([&] { return levels.count() >= before_from + kHalfSecond; }, 10s));
  const double before = levels.rms(before_from, before_from + kHalfSecond);

  ASSERT_TRUE(pactl({"set-default-sink", "headset"}));
  const std::size_t switched = levels.count();
  ASSERT_TRUE(test::wait_until([&] { return levels.count() >= switched + 4 * kHalfSecond; }, 10s));
  const std::size_t end = levels.count();
  const double after = levels.rms(end - kHalfSecond, end);
  const double gap = double(levels.longest_quiet_run(switched)) * kCaptureChunkFrames / kCaptureSampleRate;
  const double wait = levels.longest_wait(switched);
  source.stop();
  std::printf(
      "[ figure   ] %s: RMS %.3f before the switch of output, %.3f after; longest silence %.3f s, "
      "longest wait for a chunk %.3f s\n",
      server, before, after, gap, wait);
  EXPECT_FALSE(failed.load());
  EXPECT_NEAR(before, 0.177, 0.03);
  EXPECT_NEAR(after, 0.177, 0.03) << "the recording stayed on the old output";
  EXPECT_LT(gap, 0.5);
}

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

TEST(PulseAudioSourceFollowsTheOutput, OnPulseAudio) {
  PulseServer server;
  if (!server.running()) GTEST_SKIP() << server.problem();
  PulseServerVariable variable(server.address());
  records_the_output_the_user_picks("PulseAudio", true);
}

// PipeWire with its PulseAudio server and WirePlumber; ctest runs this one inside
// tests/support/private-pipewire.sh --pulse, which it says by PAVONAR_TEST_PRIVATE_PIPEWIRE.
TEST(PulseAudioSourceFollowsTheOutput, OnPipeWire) {
  const char* inside = std::getenv("PAVONAR_TEST_PRIVATE_PIPEWIRE");
  if (!inside || std::string(inside) != "1")
    GTEST_SKIP() << "runs in a private PipeWire session (ctest: pulse_audio_source_on_pipewire)";
  records_the_output_the_user_picks("PipeWire", false);
}

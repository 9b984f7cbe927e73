// The broadcast host's life cycle with a recording handler: where each call runs, how the
// broadcast ends, and what the user is told when it fails.

#include "platform/replaykit/broadcast_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/dispatch/main_loop.h"
#include "platform/replaykit/synthetic_audio_source.h"
#include "platform/replaykit/synthetic_video_source.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

// Records what the host calls, and on which thread.
class RecordingHandler : public BroadcastSampleHandler {
 public:
  explicit RecordingHandler(dispatch::MainLoop& loop) : loop_(loop) {}

  void broadcastStartedWithSetupInfo(const nlohmann::ordered_json& setup_info) override {
    setup_info_ = setup_info;
    started_on_loop_thread = loop_.is_loop_thread();
    started = true;
  }
  void processSampleBuffer(const media::SampleBufferPtr& sample, SampleBufferType type) override {
    if (finishing) late_samples++;
    if (loop_.is_loop_thread()) samples_on_loop_thread++;
    (type == SampleBufferType::video ? video : audio)++;
    if (sample->is_valid() && fail_on_first_video && type == SampleBufferType::video)
      finishBroadcastWithError(fail_with);
  }
  void broadcastFinished() override {
    finishing = true;
    finished_on_loop_thread = loop_.is_loop_thread();
    // Finishing may wait for main-loop work, as the real handler does when it closes the
    // receiver channel: the loop must still run.
    auto done = std::make_shared<std::promise<void>>();
    loop_.post([done] { done->set_value(); });
    main_loop_ran_during_finish = done->get_future().wait_for(5s) == std::future_status::ready;
    finished = true;
  }

  dispatch::MainLoop& loop_;
  nlohmann::ordered_json setup_info_;
  std::atomic<bool> started{false}, finishing{false}, finished{false};
  std::atomic<bool> started_on_loop_thread{true}, finished_on_loop_thread{true};
  std::atomic<bool> main_loop_ran_during_finish{false};
  std::atomic<int> video{0}, audio{0}, late_samples{0}, samples_on_loop_thread{0};
  bool fail_on_first_video = false;
  foundation::ErrorPtr fail_with;
};

// A source that opens or fails as told, and can fail while capturing. What it saw outlives
// it: the host destroys its sources at the end.
struct Script {
  std::optional<std::string> open_result;
  bool asks_user = false;  // open() asks for the desktop's dialog
  bool declined = false;   // and the user cancels it
  std::atomic<bool> hold_open{false};  // open() waits (as for the user's choice) while set
  std::atomic<bool> started{false}, stopped{false};
  CaptureSource::SampleSink sink;
  CaptureSource::EndHandler on_end;
};

class ScriptedSource : public CaptureSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::string description() const override { return "scripted"; }
  void set_choosing_handler(ChoosingHandler choosing) override { choosing_ = std::move(choosing); }
  std::optional<std::string> open() override {
    if (script_->asks_user && choosing_) choosing_();
    test::wait_until([this] { return !script_->hold_open; }, 20s);
    return script_->open_result;
  }
  bool user_declined() const override { return script_->declined; }
  void start(SampleSink sink, EndHandler on_end) override {
    script_->sink = std::move(sink);
    script_->on_end = std::move(on_end);
    script_->started = true;
  }
  void stop() override { script_->stopped = true; }

 private:
  std::shared_ptr<Script> script_;
  ChoosingHandler choosing_;
};

SyntheticVideoSettings small_video() {
  SyntheticVideoSettings settings;
  settings.width = 64;
  settings.height = 36;
  settings.fps = 100;
  return settings;
}

// Runs a host on a thread of the test, as a program's main() would on its main thread.
struct HostRun {
  explicit HostRun(CaptureSources sources,
                   std::optional<std::chrono::milliseconds> duration = std::nullopt) {
    BroadcastHostOptions options;
    options.duration = duration;
    options.loop = loop.get();
    options.show_failure = [this](const std::string& reason) {
      std::lock_guard lock(mutex);
      shown.push_back(reason);
    };
    options.on_state = [this](const BroadcastState& state) {
      // A writer of the state that takes its time (a slow disk), while it is told to.
      if (state.screen == ScreenState::live) test::wait_until([this] { return !slow_live_state; }, 20s);
      std::lock_guard lock(mutex);
      states.push_back(state);
    };
    host = std::make_unique<BroadcastHost>(
        [this] {
          std::lock_guard lock(mutex);
          handler = std::make_shared<RecordingHandler>(*loop);
          handler->fail_on_first_video = fail_on_first_video;
          handler->fail_with = fail_with;
          return handler;
        },
        std::move(sources), options);
  }
  void start() {
    thread = std::thread([this] { status = host->run(); });
  }
  std::shared_ptr<RecordingHandler> the_handler() {
    std::lock_guard lock(mutex);
    return handler;
  }
  std::vector<BroadcastState> the_states() {
    std::lock_guard lock(mutex);
    return states;
  }
  bool wait_for_end() {
    bool ended = test::wait_until([this] { return status.load() >= 0; });
    if (thread.joinable()) thread.join();
    return ended;
  }

  std::shared_ptr<dispatch::MainLoop> loop = dispatch::make_asio_main_loop();
  std::unique_ptr<BroadcastHost> host;
  std::thread thread;
  std::atomic<int> status{-1};
  std::mutex mutex;
  std::shared_ptr<RecordingHandler> handler;
  std::vector<std::string> shown;
  std::vector<BroadcastState> states;
  bool fail_on_first_video = false;
  foundation::ErrorPtr fail_with;
  std::atomic<bool> slow_live_state{false};
};

}  // namespace

TEST(BroadcastHost, FeedsSamplesOffTheMainThreadAndFinishesWhenStopped) {
  CaptureSources sources;
  sources.video = std::make_unique<SyntheticVideoSource>(small_video());
  sources.audio = std::make_unique<SyntheticAudioSource>();
  HostRun run(std::move(sources));
  run.start();
  ASSERT_TRUE(test::wait_until([&] {
    auto h = run.the_handler();
    return h && h->video >= 3 && h->audio >= 2;
  }));
  run.host->request_stop();
  ASSERT_TRUE(run.wait_for_end());

  auto h = run.the_handler();
  EXPECT_EQ(run.status, BroadcastHost::kExitFinished);
  EXPECT_TRUE(h->started);
  EXPECT_EQ(h->setup_info_, nlohmann::ordered_json::object());
  EXPECT_FALSE(h->started_on_loop_thread);
  EXPECT_EQ(h->samples_on_loop_thread, 0);
  EXPECT_TRUE(h->finished);
  EXPECT_FALSE(h->finished_on_loop_thread);
  EXPECT_TRUE(h->main_loop_ran_during_finish);
  EXPECT_EQ(h->late_samples, 0) << "capture must stop before the handler finishes";
  EXPECT_TRUE(run.shown.empty());
  // The host let go of the handler at the end.
  EXPECT_EQ(h.use_count(), 2);  // ours and the run's
}

TEST(BroadcastHost, FinishesByItselfWhenTheDurationIsUp) {
  HostRun run(CaptureSources{}, 100ms);
  run.start();
  ASSERT_TRUE(run.wait_for_end());
  EXPECT_EQ(run.status, BroadcastHost::kExitFinished);
  EXPECT_TRUE(run.the_handler()->finished);
}

TEST(BroadcastHost, ShowsTheHandlersFailureReasonThenFinishesWithStatus2) {
  struct Case {
    nlohmann::ordered_json user_info;
    std::string shown;
  };
  const Case cases[] = {
      {{{foundation::kLocalizedDescriptionKey, "Broadcast failed"},
        {foundation::kLocalizedFailureReasonErrorKey,
         "The Roku \"Living room\" did not start the channel."}},
       "The Roku \"Living room\" did not start the channel."},
      {{{foundation::kLocalizedDescriptionKey, "No device chosen"}}, "No device chosen"},
  };
  for (const auto& c : cases) {
    CaptureSources sources;
    sources.video = std::make_unique<SyntheticVideoSource>(small_video());
    HostRun run(std::move(sources));
    run.fail_on_first_video = true;
    run.fail_with = foundation::Error::make("test", 1, c.user_info);
    run.start();
    ASSERT_TRUE(run.wait_for_end());
    EXPECT_EQ(run.status, BroadcastHost::kExitFailed);
    EXPECT_EQ(run.shown, std::vector<std::string>{c.shown});
    EXPECT_TRUE(run.the_handler()->finished);
    EXPECT_EQ(run.the_handler()->late_samples, 0);
  }
}

TEST(BroadcastHost, ASourceEndingWhileCapturingEndsTheBroadcastAsItSays) {
  // A failure ends it with its reason; the user's Stop on the desktop finishes it as a stop.
  const struct {
    CaptureSource::End end;
    int status;
    std::vector<std::string> shown;
  } cases[] = {
      {{"Screen capture failed: lost the connection to display :5"},
       BroadcastHost::kExitFailed,
       {"Screen capture failed: lost the connection to display :5"}},
      {{"Screen capture ended: screen sharing was stopped", false}, BroadcastHost::kExitFinished, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end.reason);
    CaptureSources sources;
    auto script = std::make_shared<Script>();
    sources.video = std::make_unique<ScriptedSource>(script);
    HostRun run(std::move(sources));
    run.start();
    ASSERT_TRUE(test::wait_until([&] { return script->started.load(); }));
    // Reported from a capture thread, as a real source does.
    std::thread([&] { script->on_end(c.end); }).join();
    ASSERT_TRUE(run.wait_for_end());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.shown, c.shown);
    EXPECT_TRUE(script->stopped);
    EXPECT_TRUE(run.the_handler()->finished);
  }
}

TEST(BroadcastHost, ASourceThatCannotOpenFailsBeforeTheHandlerExists) {
  CaptureSources sources;
  auto script = std::make_shared<Script>();
  script->open_result = "Screen capture failed: cannot open display :0";
  sources.video = std::make_unique<ScriptedSource>(script);
  HostRun run(std::move(sources));
  run.start();
  ASSERT_TRUE(run.wait_for_end());
  EXPECT_EQ(run.status, BroadcastHost::kExitFailed);
  EXPECT_EQ(run.shown, std::vector<std::string>{"Screen capture failed: cannot open display :0"});
  EXPECT_FALSE(run.the_handler());
}

TEST(BroadcastHost, GoesOnWithoutSoundWhenTheDefaultSoundCannotOpen) {
  auto make = [](bool is_default) {
    CaptureSources sources;
    auto script = std::make_shared<Script>();
    script->open_result = "Sound capture failed: no sound server answered (Connection refused)";
    sources.audio = std::make_unique<ScriptedSource>(script);
    sources.audio_is_default = is_default;
    return sources;
  };
  HostRun by_default(make(true), 50ms);
  by_default.start();
  ASSERT_TRUE(by_default.wait_for_end());
  EXPECT_EQ(by_default.status, BroadcastHost::kExitFinished);
  EXPECT_TRUE(by_default.shown.empty());

  // Asked for by name, the same failure ends the broadcast.
  HostRun by_name(make(false), 50ms);
  by_name.start();
  ASSERT_TRUE(by_name.wait_for_end());
  EXPECT_EQ(by_name.status, BroadcastHost::kExitFailed);
  EXPECT_EQ(by_name.shown.size(), 1u);
}

// What the broadcast tells the app's picker. A screen the user chooses is being chosen while
// the desktop's dialog is open and until its first picture; a default sound that cannot be
// recorded is said with its reason while the broadcast goes on.
TEST(BroadcastHost, SaysTheScreenIsBeingChosenUntilItsFirstPictureAndWhyThereIsNoSound) {
  const std::string no_sound = "Sound capture failed: no sound server answered (Connection refused)";
  CaptureSources sources;
  auto screen = std::make_shared<Script>();
  screen->asks_user = true;
  screen->hold_open = true;
  sources.video = std::make_unique<ScriptedSource>(screen);
  auto sound = std::make_shared<Script>();
  sound->open_result = no_sound;
  sources.audio = std::make_unique<ScriptedSource>(sound);
  sources.audio_is_default = true;
  HostRun run(std::move(sources));
  run.start();

  const pid_t pid = ::getpid();
  ASSERT_TRUE(test::wait_until([&] { return run.the_states().size() >= 2; }));
  EXPECT_EQ(run.the_states(),
            (std::vector<BroadcastState>{{pid, ScreenState::starting, ""}, {pid, ScreenState::choosing, ""}}));

  // The user has chosen; the picture is yet to come.
  screen->hold_open = false;
  ASSERT_TRUE(test::wait_until([&] { return screen->started.load() && run.the_states().size() >= 3; }));
  EXPECT_EQ(run.the_states().back(), (BroadcastState{pid, ScreenState::choosing, no_sound}));

  auto picture = media::SampleBuffer::make_video(media::PixelBuffer::create(64, 36, media::PixelFormat::bgra),
                                                 media::MediaTime{1, 30});
  std::thread([&] {
    screen->sink(picture);
    screen->sink(picture);
  }).join();
  ASSERT_TRUE(test::wait_until([&] { return run.the_states().size() >= 4; }));
  EXPECT_EQ(run.the_states().back(), (BroadcastState{pid, ScreenState::live, no_sound}));

  run.host->request_stop();
  ASSERT_TRUE(run.wait_for_end());
  EXPECT_EQ(run.status, BroadcastHost::kExitFinished);
  EXPECT_EQ(run.the_states().size(), 4u) << "one report per change";
}

// The state is written beside the pictures, not on their way: the first picture reaches the
// handler while its state is still being written, and the run ends only once it is written.
TEST(BroadcastHost, APictureDoesNotWaitForItsStateToBeWritten) {
  CaptureSources sources;
  auto screen = std::make_shared<Script>();
  sources.video = std::make_unique<ScriptedSource>(screen);
  HostRun run(std::move(sources));
  run.slow_live_state = true;
  run.start();
  ASSERT_TRUE(test::wait_until([&] { return screen->started.load(); }));

  auto picture = media::SampleBuffer::make_video(media::PixelBuffer::create(64, 36, media::PixelFormat::bgra),
                                                 media::MediaTime{1, 30});
  std::thread capture([&] { screen->sink(picture); });
  const bool reached = test::wait_until([&] { return run.the_handler()->video.load() == 1; }, 5s);
  run.host->request_stop();
  EXPECT_TRUE(reached) << "the picture waited for the state's writer";
  EXPECT_FALSE(test::wait_until([&] { return run.status.load() >= 0; }, 200ms))
      << "the run ended before the state was written";
  run.slow_live_state = false;
  capture.join();
  ASSERT_TRUE(run.wait_for_end());
  EXPECT_EQ(run.the_states().back().screen, ScreenState::live);
}

// The user cancelling the dialog is their choice: the broadcast ends saying so, not as a
// failure.
TEST(BroadcastHost, AScreenTheUserDidNotChooseEndsTheBroadcastAsTheirChoice) {
  CaptureSources sources;
  auto screen = std::make_shared<Script>();
  screen->asks_user = true;
  screen->open_result = "Not broadcasting: no screen was chosen.";
  screen->declined = true;
  sources.video = std::make_unique<ScriptedSource>(screen);
  HostRun run(std::move(sources));
  run.start();
  ASSERT_TRUE(run.wait_for_end());
  EXPECT_EQ(run.status, BroadcastHost::kExitDeclined);
  EXPECT_TRUE(run.shown.empty()) << "shown as a failure";
  EXPECT_FALSE(screen->started);
}

// A screen nobody chooses (also one whose choice was kept) is starting until its first
// picture; without a screen there is nothing to wait for.
TEST(BroadcastHost, AScreenNobodyChoosesIsStartingUntilItsFirstPicture) {
  struct Case {
    bool with_screen;
    std::vector<ScreenState> screens;
  };
  const Case cases[] = {
      {true, {ScreenState::starting, ScreenState::live}},
      {false, {ScreenState::starting, ScreenState::live}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_screen ? "synthetic screen" : "no screen");
    CaptureSources sources;
    if (c.with_screen) sources.video = std::make_unique<SyntheticVideoSource>(small_video());
    HostRun run(std::move(sources));
    run.start();
    ASSERT_TRUE(test::wait_until([&] { return run.the_states().size() >= c.screens.size(); }));
    std::vector<ScreenState> screens;
    for (const auto& state : run.the_states()) screens.push_back(state.screen);
    EXPECT_EQ(screens, c.screens);
    EXPECT_EQ(run.the_states().back().sound_problem, "");
    run.host->request_stop();
    ASSERT_TRUE(run.wait_for_end());
  }
}

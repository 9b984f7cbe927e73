#include "platform/replaykit/broadcast_host.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/dispatch/stop_signals.h"
#include "platform/log/log.h"
#include "platform/replaykit/stop_signals.h"

namespace pavonar::replaykit {
namespace {

std::string reason_for(const foundation::ErrorPtr& error) {
  if (!error) return "The broadcast stopped because of an error.";
  return error->localized_failure_reason().value_or(error->localized_description());
}

}  // namespace

BroadcastHost::BroadcastHost(HandlerFactory factory, CaptureSources sources,
                             BroadcastHostOptions options)
    : factory_(std::move(factory)),
      sources_(std::move(sources)),
      options_(std::move(options)),
      state_queue_(dispatch::make_serial_queue("pavonar.broadcast-state")) {}

BroadcastHost::~BroadcastHost() = default;

int BroadcastHost::run() {
  // Whatever way the broadcast ends, every state reported has been told when run() returns.
  struct StatesTold {
    dispatch::Queue& queue;
    ~StatesTold() {
      queue.sync([] {});
    }
  } states_told{*state_queue_};
  dispatch::block_stop_signals();
  dispatch::MainLoop& loop = options_.loop ? *options_.loop : dispatch::main_loop();

  // Signals are taken before any source is opened: a display or sound server that does
  // not answer must not keep the broadcast from being stopped.
  StopSignalWaiter signals([this](int signal) {
    log::nslog("%s received: finishing the broadcast", signal == SIGINT ? "SIGINT" : "SIGTERM");
    request_stop();
  });

  // The screen is being chosen from when its source asks for the desktop's dialog until its
  // first picture; a kept choice asks nobody.
  state_.pid = ::getpid();
  report_screen(ScreenState::starting);
  if (sources_.video) sources_.video->set_choosing_handler([this] { report_screen(ScreenState::choosing); });

  // A source that cannot open fails before the handler starts anything on the network.
  auto reason = open_sources();
  if (stop_requested()) return kExitFinished;
  if (reason) {
    if (sources_.video && sources_.video->user_declined()) {
      log::plain(log::Level::notice, *reason);
      return kExitDeclined;
    }
    show(*reason);
    return kExitFailed;
  }
  log::nslog("Broadcasting video from %s, audio from %s",
             sources_.video ? sources_.video->description().c_str() : "nowhere",
             sources_.audio ? sources_.audio->description().c_str() : "nowhere");
  if (!sources_.video) report_screen(ScreenState::live);
  {
    std::thread host([this, &loop] { host_thread(loop); });
    loop.run();
    host.join();
    // The handler may outlive us in blocks it queued; it must not reach back into the host.
    if (handler_) {
      handler_->set_finish_handler(nullptr);
      handler_->set_picture_owed_handler(nullptr);
    }
    handler_.reset();
  }
  {
    std::lock_guard lock(sources_mutex_);
    sources_ = CaptureSources();
  }

  std::lock_guard lock(mutex_);
  return end_ == End::failed ? kExitFailed : kExitFinished;
}

void BroadcastHost::request_stop() {
  end(End::stopped);
  std::lock_guard lock(sources_mutex_);
  if (sources_.video) sources_.video->interrupt_open();
  if (sources_.audio) sources_.audio->interrupt_open();
}

bool BroadcastHost::stop_requested() {
  std::lock_guard lock(mutex_);
  return end_ == End::stopped;
}

std::optional<std::string> BroadcastHost::open_sources() {
  if (sources_.video)
    if (auto reason = sources_.video->open()) return reason;
  if (stop_requested()) return std::nullopt;
  if (sources_.audio) {
    if (auto reason = sources_.audio->open()) {
      if (!sources_.audio_is_default || stop_requested()) return reason;
      log::warning("%s; broadcasting without sound", reason->c_str());
      report_sound_problem(*reason);
      std::lock_guard lock(sources_mutex_);
      sources_.audio.reset();
    }
  }
  return std::nullopt;
}

void BroadcastHost::host_thread(dispatch::MainLoop& loop) {
  const auto deadline = options_.duration ? std::chrono::steady_clock::now() + *options_.duration
                                          : std::chrono::steady_clock::time_point::max();
  handler_ = factory_();
  handler_->set_finish_handler(
      [this](const foundation::ErrorPtr& error) { end(End::failed, reason_for(error)); });
  handler_->broadcastStartedWithSetupInfo(nlohmann::ordered_json::object());
  start_capture();

  std::string failure;
  {
    std::unique_lock lock(mutex_);
    auto has_ended = [this] { return end_ != End::none; };
    if (!ended_.wait_until(lock, deadline, has_ended)) {
      log::nslog("The broadcast's time is up");
      end_ = End::stopped;
    }
    if (end_ == End::failed) failure = failure_reason_;
  }
  if (!failure.empty()) show(failure);
  stop_capture();
  handler_->broadcastFinished();
  loop.stop();
}

void BroadcastHost::start_capture() {
  {
    std::lock_guard lock(mutex_);
    if (end_ != End::none) return;
  }
  // The sources stop before the handler goes, so a plain pointer is enough here.
  BroadcastSampleHandler* handler = handler_.get();
  auto on_end = [this](const CaptureSource::End& ended) {
    if (ended.failed) {
      end(End::failed, ended.reason);
      return;
    }
    // The user ended it on the desktop: an ordinary end, said where failures are said.
    log::notice("%s", ended.reason.c_str());
    end(End::stopped);
  };
  if (sources_.video) {
    CaptureSource* video = sources_.video.get();
    handler->set_picture_owed_handler([video] { video->picture_owed(); });
  }
  if (sources_.video)
    sources_.video->start(
        [this, handler](const media::SampleBufferPtr& sample) {
          if (!first_picture_.exchange(true)) report_screen(ScreenState::live);
          handler->processSampleBuffer(sample, SampleBufferType::video);
        },
        on_end);
  if (sources_.audio)
    sources_.audio->start(
        [handler](const media::SampleBufferPtr& sample) {
          handler->processSampleBuffer(sample, SampleBufferType::audio_app);
        },
        on_end);
}

void BroadcastHost::stop_capture() {
  if (sources_.audio) sources_.audio->stop();
  if (sources_.video) sources_.video->stop();
}

void BroadcastHost::end(End how, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (end_ != End::none) return;
    end_ = how;
    failure_reason_ = reason;
  }
  ended_.notify_all();
}

void BroadcastHost::report_screen(ScreenState screen) {
  std::lock_guard lock(state_mutex_);
  state_.screen = screen;
  tell_state();
}

void BroadcastHost::report_sound_problem(const std::string& problem) {
  std::lock_guard lock(state_mutex_);
  state_.sound_problem = problem;
  tell_state();
}

void BroadcastHost::tell_state() {
  if (!options_.on_state) return;
  state_queue_->async([this, state = state_] { options_.on_state(state); });
}

void BroadcastHost::show(const std::string& reason) const {
  if (options_.show_failure) {
    options_.show_failure(reason);
    return;
  }
  // As it is on stderr, where the app's picker reads it, and in the log file.
  log::plain(log::Level::error, reason);
}

}  // namespace pavonar::replaykit

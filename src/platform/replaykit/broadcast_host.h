#pragma once
// The broadcast host: runs one broadcast from start to end, the way the system runs a
// broadcast extension. It creates the sample handler, starts it, feeds it the capture
// sources' samples and finishes it on SIGINT/SIGTERM, when the time is up, when the handler
// gives up (finishBroadcastWithError) or when a source fails.
//
// Threads: the caller's thread runs the main loop for the whole broadcast; the handler is
// created, started and finished on a host thread, because finishing may wait for work on the
// main loop; samples arrive on the sources' capture threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/replaykit/broadcast_state.h"
#include "platform/replaykit/capture_source_factory.h"
#include "platform/replaykit/sample_handler.h"

namespace pavonar::replaykit {

struct BroadcastHostOptions {
  // Finish by itself after this long; none runs until stopped.
  std::optional<std::chrono::milliseconds> duration;
  // Shows the reason a broadcast failed to the user; a line on stderr when unset.
  std::function<void(const std::string& reason)> show_failure;
  // The loop run() drives on the calling thread; the process's main loop when unset.
  dispatch::MainLoop* loop = nullptr;
  // Told each change of how the broadcast goes (its screen, a sound it goes on without),
  // in order, one call at a time, on a thread of the host's own: a slow writer of the state
  // holds up neither the start nor a picture. Every call has returned when run() returns.
  std::function<void(const BroadcastState& state)> on_state;
};

class BroadcastHost {
 public:
  using HandlerFactory = std::function<std::shared_ptr<BroadcastSampleHandler>()>;

  static constexpr int kExitFinished = 0;
  static constexpr int kExitFailed = 2;
  // The user cancelled the desktop's dialog for choosing the screen: nothing was broadcast,
  // by their choice.
  static constexpr int kExitDeclined = 3;

  BroadcastHost(HandlerFactory factory, CaptureSources sources, BroadcastHostOptions options = {});
  ~BroadcastHost();
  BroadcastHost(const BroadcastHost&) = delete;
  BroadcastHost& operator=(const BroadcastHost&) = delete;

  // Runs the broadcast to its end and returns the exit status: kExitFinished when it was
  // stopped (signal, duration, request_stop), kExitDeclined when the user chose no screen,
  // kExitFailed when it failed. Blocks SIGINT and
  // SIGTERM in the calling thread and leaves them blocked. Call it once.
  int run();

  // Ends the broadcast as SIGINT or SIGTERM do. Safe from any thread, also before run().
  void request_stop();

 private:
  enum class End { none, stopped, failed };

  std::optional<std::string> open_sources();
  bool stop_requested();
  void host_thread(dispatch::MainLoop& loop);
  void start_capture();
  void stop_capture();
  void end(End how, const std::string& reason = {});
  void show(const std::string& reason) const;
  void report_screen(ScreenState screen);
  void report_sound_problem(const std::string& problem);
  void tell_state();  // under state_mutex_

  HandlerFactory factory_;
  CaptureSources sources_;
  BroadcastHostOptions options_;
  std::shared_ptr<BroadcastSampleHandler> handler_;

  std::mutex sources_mutex_;  // sources_ against request_stop() from other threads
  std::mutex mutex_;
  std::condition_variable ended_;
  End end_ = End::none;
  std::string failure_reason_;

  std::mutex state_mutex_;  // state_ and its reports, in order
  BroadcastState state_;
  dispatch::QueuePtr state_queue_;  // where on_state is told
  std::atomic<bool> first_picture_{false};
};

}  // namespace pavonar::replaykit

/*
 * Records what the default output plays through a threaded PulseAudio main loop and passes it on
 * in chunks of one fixed size. open() starts the loop and waits until the context and a corked
 * record stream are ready; start() uncorks the stream, and on_read, take and deliver then carry
 * the bytes to the sink on the loop's thread. Server and sink events set off asynchronous queries
 * that may end in moving the recording to another monitor. The loop's lock guards the shared
 * State, while open_mutex_ keeps interrupt_open() from meeting a loop that is being made or freed.
 */
#include "platform/replaykit/pulse_audio_source.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <cstring>

#include "platform/log/log.h"
#include "platform/replaykit/capture_audio_format.h"
#include "platform/replaykit/recycler.h"

namespace pavonar::replaykit {
namespace {

constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;
constexpr uint32_t kChunkBytes = kCaptureChunkFrames * kCaptureBytesPerFrame;
constexpr std::size_t kPulseChunkPoolSize = 4;

// Holds the pulse main loop's lock for a scope (the loop's callbacks run under it).
class LoopLock {
 public:
  // Not for use inside a loop callback: those already run under the lock, and pulse does not allow
  // its own thread to take it.
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

// Everything below is touched on the pulse loop's thread or under its lock.
struct PulseAudioSource::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* timeout = nullptr;
  // Ends every wait(). interrupt_open() sets it too, and `interrupted` then tells unanswered()
  // which message to give.
  bool timed_out = false;
  bool interrupted = false;
  // Until this is set, a broken connection is left to the waits in connect() to notice; afterwards
  // the state callbacks report it through fail().
  bool ready = false;

  bool started = false;
  bool failed = false;
  SampleSink sink;
  EndHandler on_end;
  std::string pending_failure;  // a failure between open() and start()

  // The chunk being filled counts towards the four, so consumers can hold three without loss. If
  // they hold all four when the next chunk begins, that one is skipped.
  Recycler<foundation::Data> chunks{kPulseChunkPoolSize,
                                    [] { return std::make_shared<foundation::Data>(kChunkBytes); }};
  std::shared_ptr<foundation::Data> chunk;  // being filled; none while every chunk is in use
  uint32_t chunk_fill = 0;
  uint64_t frames = 0;  // recorded since start(), for the capture times

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

  // The first failure wins, so a break noticed by several callbacks is told once. Before start()
  // there is no one to tell, and the reason is kept for start(). The end handler runs here under
  // the loop's lock.
  void fail(const std::string& reason) {
    if (failed) return;
    failed = true;
    if (!started) {
      pending_failure = reason;
      return;
    }
    started = false;
    if (on_end) on_end({reason});
  }

  // Waits (under the lock) until `done` holds; false once the timeout passes.
  template <typename Done>
  bool wait(Done done) {
    // Signals come for any state change, so the condition is tested again after each one. Waiting
    // releases the lock, which lets the callbacks run. `done` is tested before the timeout, so an
    // answer that arrives together with the deadline still counts.
    while (!done()) {
      if (timed_out) return false;
      pa_threaded_mainloop_wait(loop);
    }
    return true;
  }

  static void on_context_state(pa_context* c, void* self) {
    auto* s = static_cast<State*>(self);
    auto state = pa_context_get_state(c);
    if (s->ready && !PA_CONTEXT_IS_GOOD(state))
      s->fail("Sound capture failed: the sound server went away (" + s->error_text() + ")");
    pa_threaded_mainloop_signal(s->loop, 0);
  }

  static void on_stream_state(pa_stream* stream, void* self) {
    auto* s = static_cast<State*>(self);
    if (s->ready && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      // When the whole server went away, the context's state says so more clearly.
      if (PA_CONTEXT_IS_GOOD(pa_context_get_state(s->context)))
        s->fail("Sound capture failed: the recording stopped (" + s->error_text() + ")");
    }
    pa_threaded_mainloop_signal(s->loop, 0);
  }

  // The desktop's output: the server tells of every change of its default sink (and of sinks
  // that come and go, such as a headset whose sink is made anew under its old name); each one
  // moves the recording to the monitor of the default sink when it records another source.
  void follow_default_output() {
    if (!stream) return;
    // Dropping the operation only gives up our reference to it; the query goes on, and its answer
    // leads through on_server_info and on_default_sink to the move.
    if (auto* op = pa_context_get_server_info(context, on_server_info, this)) pa_operation_unref(op);
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    auto* s = static_cast<State*>(self);
    // The type packs both parts: 0x10 is a change of a sink and is ignored, 0x20 is a sink removed
    // and 0x17 a change of the server, which both lead to a new query.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A sink's own changes (volume, state) leave the default where it was.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
        (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE))
      s->follow_default_output();
  }

  static void on_server_info(pa_context* c, const pa_server_info* info, void* self) {
    if (!info || !info->default_sink_name) return;  // no output at all: nothing to follow
    if (auto* op = pa_context_get_sink_info_by_name(c, info->default_sink_name, on_default_sink, self))
      pa_operation_unref(op);
  }

  static void on_default_sink(pa_context* c, const pa_sink_info* info, int eol, void* self) {
    auto* s = static_cast<State*>(self);
    // eol: the end of the answer (1) or a sink that went away meanwhile (-1); a later event
    // brings the next default.
    if (eol != 0 || !info || !info->monitor_source_name || !s->stream) return;
    // The stream has a device name and an index to move only once it is ready.
    if (pa_stream_get_state(s->stream) != PA_STREAM_READY) return;
    const char* recorded = pa_stream_get_device_name(s->stream);
    // Already recording this monitor: many events end here without a move.
    if (recorded && std::strcmp(recorded, info->monitor_source_name) == 0) return;
    log::nslog("Sound capture follows the desktop's output to %s",
               log::outside(info->description ? info->description : info->name).c_str());
    if (auto* op = pa_context_move_source_output_by_name(c, pa_stream_get_index(s->stream),
                                                         info->monitor_source_name, on_moved, self))
      pa_operation_unref(op);
  }

  static void on_moved(pa_context*, int success, void* self) {
    auto* s = static_cast<State*>(self);
    if (!success)
      log::warning("Sound capture cannot follow the desktop's output (%s); it goes on recording the output it had",
                   s->error_text().c_str());
  }

  static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* s = static_cast<State*>(self);
    s->timed_out = true;
    pa_threaded_mainloop_signal(s->loop, 0);
  }

  // The bytes lie in pulse's own buffer until the drop, so take() has to copy them first.
  // Fragments are dropped even while not started, or the loop would meet the same one again and
  // never end.
  static void on_read(pa_stream* stream, std::size_t, void* self) {
    auto* s = static_cast<State*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        s->fail("Sound capture failed: the recording stopped (" + s->error_text() + ")");
        return;
      }
      // Nothing is buffered, so there is nothing to drop. A hole is different: it has a size but
      // no data, and must be dropped.
      if (bytes == 0) return;
      if (s->started) s->take(static_cast<const uint8_t*>(data), bytes);
      pa_stream_drop(stream);
    }
  }

  // Cuts the recorded bytes into whole chunks; a hole in the recording (no data) is silence.
  void take(const uint8_t* data, std::size_t bytes) {
    while (bytes > 0) {
      // A chunk is sought only at a boundary. If none is free, the fill count still runs to the
      // end of the missed chunk, so the next one begins on time.
      if (!chunk && chunk_fill == 0) chunk = chunks.acquire();
      // For example, if a chunk were 4096 bytes with 3000 filled, 2000 new bytes would split into
      // 1096 that complete it and 904 that begin the next.
      std::size_t n = std::min<std::size_t>(bytes, kChunkBytes - chunk_fill);
      if (chunk) {
        if (data)
          std::memcpy(chunk->data() + chunk_fill, data, n);
        else
          std::memset(chunk->data() + chunk_fill, 0, n);
      }
      chunk_fill += uint32_t(n);
      bytes -= n;
      if (data) data += n;
      if (chunk_fill == kChunkBytes) deliver();
    }
  }

  void deliver() {
    media::MediaTime time{int64_t(frames), int32_t(kCaptureSampleRate)};
    // Counted for skipped chunks too, so later ones keep their true place in time. At 48000 frames
    // a second, a chunk that begins after 96000 frames is stamped 2 s.
    frames += kCaptureChunkFrames;
    chunk_fill = 0;
    if (!chunk) return;  // every chunk was still in use downstream: this one is skipped
    // State must let go of the chunk here: the recycler reuses it only when no reference but its
    // own is left.
    auto full = std::move(chunk);
    chunk = nullptr;
    if (sink)
      sink(media::SampleBuffer::make_audio(capture_audio_format(), kCaptureChunkFrames, {full},
                                           time));
  }

  std::string unanswered() const {
    if (interrupted) return "Sound capture stopped while connecting to the sound server";
    return "Sound capture failed: the sound server did not answer within 5 seconds";
  }

  // Holds the lock throughout, except while waiting. An early return leaves the context, stream
  // and timer as they are, for open() to release through close().
  std::optional<std::string> connect() {
    LoopLock lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Pavonar");
    if (!context) return "Sound capture failed: cannot talk to a sound server";
    pa_context_set_state_callback(context, on_context_state, this);
    // One deadline for both waits below, not five seconds for each.
    timeout = pa_context_rttime_new(context, pa_rtclock_now() + kAnswerTimeout, on_timeout, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return "Sound capture failed: no sound server answered (" + error_text() + ")";
    // Settled means ready or broken; the states in between count as good and keep the wait going.
    auto context_settled = [&] {
      auto state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!wait(context_settled)) return unanswered();
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
      return "Sound capture failed: no sound server answered (" + error_text() + ")";

    const pa_sample_spec sample_format{PA_SAMPLE_S16LE, kCaptureSampleRate, uint8_t(kCaptureChannels)};
    stream = pa_stream_new(context, "Screen broadcast", &sample_format, nullptr);
    if (!stream)
      return "Sound capture failed: cannot record what the desktop plays (" + error_text() + ")";
    pa_stream_set_state_callback(stream, on_stream_state, this);
    pa_stream_set_read_callback(stream, on_read, this);
    pa_buffer_attr attributes;
    // The largest value leaves a setting to the server. Only the fragment size is asked for, and
    // take() copes with fragments of any size.
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = kChunkBytes;
    // Corked until start(), so nothing is recorded before the broadcast wants it.
    if (pa_stream_connect_record(
            stream, "@DEFAULT_MONITOR@", &attributes,
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED)) < 0)
      return "Sound capture failed: cannot record what the desktop plays (" + error_text() + ")";
    auto stream_settled = [&] {
      auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!wait(stream_settled)) return unanswered();
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
      return "Sound capture failed: cannot record what the desktop plays (" + error_text() + ")";

    pa_threaded_mainloop_get_api(loop)->time_free(timeout);
    timeout = nullptr;
    // The lock has been held since the last wait returned, so no state change can slip in between
    // the check above and this flag.
    ready = true;
    pa_context_set_subscribe_callback(context, on_event, this);
    if (auto* op = pa_context_subscribe(
            context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr,
            nullptr))
      pa_operation_unref(op);
    // The default may have changed while the recording was being set up.
    follow_default_output();
    return std::nullopt;
  }

  // Does nothing without a loop, so it can be called again, and it also clears up after a
  // half-finished connect().
  void close() {
    if (!loop) return;
    {
      LoopLock lock(loop);
      started = false;
      if (timeout) pa_threaded_mainloop_get_api(loop)->time_free(timeout);
      timeout = nullptr;
      if (stream) {
        // Callbacks go before the disconnect, so that our own teardown is not reported as a
        // failure.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
      if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
      }
    }
    // Outside the lock: stopping waits for the loop's thread, which may need the lock to finish.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    ready = false;
  }
};

PulseAudioSource::PulseAudioSource() : state_(std::make_unique<State>()) {}

PulseAudioSource::~PulseAudioSource() { state_->close(); }

std::string PulseAudioSource::description() const {
  return "pulse: the default output's monitor (following the default), 48 kHz stereo";
}

std::optional<std::string> PulseAudioSource::open() {
  State& s = *state_;
  if (s.ready) return std::nullopt;
  {
    // The mutex is not held during connect(), or interrupt_open() would block until the wait it is
    // meant to end was over.
    std::lock_guard lock(open_mutex_);
    s.close();
    s.failed = false;
    s.timed_out = false;
    s.interrupted = false;
    s.pending_failure.clear();
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop) return "Sound capture failed: cannot start the sound client";
    if (pa_threaded_mainloop_start(s.loop) < 0) {
      pa_threaded_mainloop_free(s.loop);
      s.loop = nullptr;
      return "Sound capture failed: cannot start the sound client";
    }
    // The flags are reset before this, so an interruption accepted from here on is not wiped out.
    opening_ = true;
  }
  auto error = s.connect();
  std::lock_guard lock(open_mutex_);
  opening_ = false;
  if (error) s.close();
  return error;
}

void PulseAudioSource::interrupt_open() {
  std::lock_guard lock(open_mutex_);
  State& s = *state_;
  if (!opening_ || !s.loop) return;
  // The mutex comes before the loop's lock, the same order as when open() closes the loop.
  LoopLock loop_lock(s.loop);
  s.interrupted = true;
  s.timed_out = true;
  pa_threaded_mainloop_signal(s.loop, 0);
}

void PulseAudioSource::start(SampleSink sink, EndHandler on_end) {
  State& s = *state_;
  if (!s.loop) return;
  LoopLock lock(s.loop);
  s.sink = std::move(sink);
  s.on_end = std::move(on_end);
  s.frames = 0;
  // A chunk left partly filled by stop() is kept and filled again from its beginning.
  s.chunk_fill = 0;
  if (s.failed) {
    if (s.on_end) s.on_end({s.pending_failure});
    return;
  }
  s.started = true;
  if (auto* op = pa_stream_cork(s.stream, 0, nullptr, nullptr)) pa_operation_unref(op);
}

// Taking the lock waits for a running callback, so once this returns neither handler is called
// until the next start(). Corking is asynchronous; on_read discards what still arrives.
void PulseAudioSource::stop() {
  State& s = *state_;
  if (!s.loop) return;
  LoopLock lock(s.loop);
  s.started = false;
  if (s.stream && pa_stream_get_state(s.stream) == PA_STREAM_READY)
    if (auto* op = pa_stream_cork(s.stream, 1, nullptr, nullptr)) pa_operation_unref(op);
}

}  // namespace pavonar::replaykit

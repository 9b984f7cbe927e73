#pragma once
// The frames of a screen cast, read from its PipeWire node. PipeWire's own thread keeps only
// the newest frame the compositor sent (older ones go straight back to it); take() copies
// that frame into a BGRA pixel buffer of a small pool when the capture thread asks for it,
// outside PipeWire's lock, so PipeWire's thread goes on meanwhile.
// Buffers come in shared memory; DMA-BUF buffers are read when the compositor offers them
// and they can be mapped, and when they cannot, the stream asks for shared memory instead.
// The cast ends when its node goes away (the desktop stopped sharing) and fails when
// PipeWire goes away or offers only formats that are not read here (named in the reason).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/pixel_buffer.h"

namespace pavonar::replaykit {

class PipeWireScreen {
 public:
  // How long the compositor may take to agree on a format before the cast counts as failed.
  static constexpr std::chrono::seconds kNegotiationTimeout{10};
  // Pictures in the pool: one in the encoder while the next is copied into the other.
  static constexpr std::size_t kPoolSize = 2;

  // Connects to `node_id` through `pipewire_fd` (taken over, closed here) and waits until a
  // format is agreed. None with the reason a user reads in `error` when it fails: at once
  // when the node is not there or offers no format read here.
  // `max_fps` caps the rate the compositor sends frames at.
  static std::unique_ptr<PipeWireScreen> connect(int pipewire_fd, uint32_t node_id, int max_fps,
                                                 std::string& error);
  ~PipeWireScreen();
  PipeWireScreen(const PipeWireScreen&) = delete;
  PipeWireScreen& operator=(const PipeWireScreen&) = delete;

  // The size of the frames agreed now.
  int width() const;
  int height() const;

  enum class Take { captured, unchanged, busy, ended, failed };
  // `captured`: the newest frame, in a BGRA picture of width() x height() that must not be
  // written; `unchanged`: no frame came since the last take; `busy`: both pictures of the
  // pool are still held (the frame stays for the next take); `ended`: the desktop ended the
  // cast; `failed`: the cast broke. For the last two the reason a user reads is in `error`.
  Take take(media::PixelBufferPtr& picture, std::string& error);

  // Says whether the wait should give up (the capture is stopping).
  using Cancelled = std::function<bool()>;
  // Waits until a frame comes that the last take did not see (or the cast ends or breaks), at
  // most until `until` and only while `cancelled` says nothing; true when one did, so the next
  // take has something. `cancelled` is asked under the lock that wake() takes: to end a wait
  // at once, make it say so, then call wake().
  bool wait_for_frame(std::chrono::steady_clock::time_point until, const Cancelled& cancelled);
  void wake();

  // The stream and what its callbacks on PipeWire's thread leave for take().
  struct State;

 private:
  explicit PipeWireScreen(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pavonar::replaykit

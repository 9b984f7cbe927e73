#pragma once
// The frames of a screen cast, read from its PipeWire node. PipeWire's own thread keeps only
// the newest frame the compositor sent (older ones go straight back to it); take() copies
// that frame into a BGRA pixel buffer of a small pool when the capture thread asks for it.
// Buffers come in shared memory; DMA-BUF buffers are read when the compositor offers them
// and they can be mapped.

#include <chrono>
#include <cstddef>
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
  // format is agreed. None with the reason a user reads in `error` when it fails.
  // `max_fps` caps the rate the compositor sends frames at.
  static std::unique_ptr<PipeWireScreen> connect(int pipewire_fd, uint32_t node_id, int max_fps,
                                                 std::string& error);
  ~PipeWireScreen();
  PipeWireScreen(const PipeWireScreen&) = delete;
  PipeWireScreen& operator=(const PipeWireScreen&) = delete;

  // The size of the frames agreed now.
  int width() const;
  int height() const;

  enum class Take { captured, unchanged, busy, failed };
  // `captured`: the newest frame, in a BGRA picture of width() x height() that must not be
  // written; `unchanged`: no frame came since the last take; `busy`: both pictures of the
  // pool are still held (the frame stays for the next take); `failed`: the cast ended or
  // broke, the reason a user reads is in `error`.
  Take take(media::PixelBufferPtr& picture, std::string& error);

  // The stream and what its callbacks on PipeWire's thread leave for take().
  struct State;

 private:
  explicit PipeWireScreen(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pavonar::replaykit

#pragma once
// A pool of equal pixel buffers: a buffer handed out goes back to the pool when its last
// reference is released, so steady use allocates no pixel memory.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace pavonar::media {

class PixelBufferPool;
using PixelBufferPoolPtr = std::shared_ptr<PixelBufferPool>;

class PixelBufferPool {
 public:
  // `pixel_buffer_attributes` must hold Width, Height and PixelFormatType; the rest is passed
  // on to every buffer. At most `max_free` released buffers are kept for reuse. nullptr when
  // the attributes do not describe a buffer that can be made.
  static PixelBufferPoolPtr create(const Attributes& pixel_buffer_attributes,
                                   std::size_t max_free = 4);

  // A recycled buffer when one is free, else a new one. Its contents are whatever the last
  // user left. Safe from any thread; a buffer may outlive the pool.
  PixelBufferPtr create_pixel_buffer();

  // The attributes every buffer is made with (completed like a buffer's own).
  const Attributes& pixel_buffer_attributes() const { return attributes_; }
  std::size_t free_count() const;

 private:
  struct Shelf {
    std::mutex mutex;
    std::vector<PixelBufferPtr> free;
    std::size_t max_free = 0;
  };

  PixelBufferPool() = default;
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::bgra;
  Attributes attributes_;
  std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
};

}  // namespace pavonar::media

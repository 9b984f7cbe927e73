#include "platform/media/pixel_buffer_pool.h"

namespace pavonar::media {

PixelBufferPoolPtr PixelBufferPool::create(const Attributes& pixel_buffer_attributes,
                                           std::size_t max_free) {
  if (!pixel_buffer_attributes.is_object()) return nullptr;
  auto number = [&](const char* key) -> int64_t {
    auto it = pixel_buffer_attributes.find(key);
    return it != pixel_buffer_attributes.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
  };
  const int64_t width = number(kAttrWidth);
  const int64_t height = number(kAttrHeight);
  const int64_t format = number(kAttrPixelFormat);
  if (width <= 0 || height <= 0 || format < 0 || width > INT32_MAX || height > INT32_MAX) {
    return nullptr;
  }
  // Making one buffer proves the attributes; it becomes the first free one.
  auto first = PixelBuffer::create(int(width), int(height), PixelFormat(uint32_t(format)),
                                   pixel_buffer_attributes);
  if (!first) return nullptr;
  PixelBufferPoolPtr pool(new PixelBufferPool());
  pool->width_ = int(width);
  pool->height_ = int(height);
  pool->format_ = PixelFormat(uint32_t(format));
  pool->attributes_ = first->creation_attributes();
  pool->shelf_->max_free = max_free;
  if (max_free > 0) pool->shelf_->free.push_back(std::move(first));
  return pool;
}

PixelBufferPtr PixelBufferPool::create_pixel_buffer() {
  PixelBufferPtr owner;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->free.empty()) {
      owner = std::move(shelf_->free.back());
      shelf_->free.pop_back();
    }
  }
  if (!owner) owner = PixelBuffer::create(width_, height_, format_, attributes_);
  if (!owner) return nullptr;
  // The handed-out reference owns the buffer through its deleter, which puts the buffer back
  // on the shelf (or lets it go when the pool is gone or the shelf is full).
  PixelBuffer* raw = owner.get();
  std::weak_ptr<Shelf> weak_shelf = shelf_;
  return PixelBufferPtr(raw, [owner = std::move(owner), weak_shelf](PixelBuffer*) mutable {
    if (auto shelf = weak_shelf.lock()) {
      std::lock_guard lock(shelf->mutex);
      if (shelf->free.size() < shelf->max_free) shelf->free.push_back(std::move(owner));
    }
    owner.reset();
  });
}

std::size_t PixelBufferPool::free_count() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->free.size();
}

}  // namespace pavonar::media

/*
 * Lays out planar and packed pictures in a block of memory and builds pixel buffers over it.
 * layout_for() is the single source of plane offsets, strides and total size: create() uses it to
 * size a new surface, then create_with_surface() computes it again from the same arguments and
 * checks that it fits. Buffers hold the surface by shared pointer, so its release callback runs
 * only after the last holder lets go. Plane access does not take the lock; callers bracket it
 * themselves.
 */
#include "platform/media/pixel_buffer.h"

#include <cstring>
#include <optional>

namespace pavonar::media {

namespace {

constexpr int kMaxDimension = 16384;
constexpr std::size_t kDefaultRowAlignment = 64;
constexpr std::size_t kPlaneAlignment = 64;

std::size_t align_up(std::size_t value, std::size_t alignment) {
  // Works for any positive alignment, not just powers of two: 100 aligned to 64 gives 128, and to
  // 48 gives 144.
  return (value + alignment - 1) / alignment * alignment;
}

struct Layout {
  std::vector<PixelBuffer::Plane> planes;
  std::size_t bytes = 0;
};

// An alignment that is not an integer from 1 to 4096 is ignored in favour of the default, so a bad
// attribute never makes creation fail.
std::size_t row_alignment(const Attributes& attributes) {
  if (attributes.is_object()) {
    auto it = attributes.find(kAttrBytesPerRowAlignment);
    if (it != attributes.end() && it->is_number_integer() && it->get<int64_t>() > 0 &&
        it->get<int64_t>() <= 4096) {
      return std::size_t(it->get<int64_t>());
    }
  }
  return kDefaultRowAlignment;
}

// Planes follow each other in one block. A 5 × 3 NV12 picture at alignment 64 has luma rows of 64
// bytes, 192 in all; its chroma is 3 × 2 pairs, starts at offset 192 and takes 128 bytes, for a
// total of 320.
std::optional<Layout> layout_for(int width, int height, PixelFormat format, std::size_t alignment) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
      !is_supported(format)) {
    return std::nullopt;
  }
  Layout layout;
  auto add_plane = [&](int plane_width, int plane_height, std::size_t bytes_per_sample) {
    PixelBuffer::Plane plane;
    // Rows may be aligned to as little as 1 byte, so the start of each plane is aligned
    // separately.
    plane.offset = align_up(layout.bytes, kPlaneAlignment);
    plane.bytes_per_row = align_up(std::size_t(plane_width) * bytes_per_sample, alignment);
    plane.width = plane_width;
    plane.height = plane_height;
    layout.bytes = plane.offset + plane.bytes_per_row * std::size_t(plane_height);
    layout.planes.push_back(plane);
  };
  // Rounded up so that the last column and row of an odd-sized picture still have chroma.
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  switch (format) {
    case PixelFormat::bgra: add_plane(width, height, 4); break;
    case PixelFormat::nv12_video:
    case PixelFormat::nv12_full:
      add_plane(width, height, 1);
      add_plane(chroma_width, chroma_height, 2);
      break;
    case PixelFormat::yuv420_full:
      add_plane(width, height, 1);
      add_plane(chroma_width, chroma_height, 1);
      add_plane(chroma_width, chroma_height, 1);
      break;
  }
  return layout;
}

// Overwrites any width, height or format the caller supplied, so the stored attributes agree with
// the actual buffer.
Attributes completed(Attributes attributes, int width, int height, PixelFormat format) {
  if (!attributes.is_object()) attributes = Attributes::object();
  attributes[kAttrWidth] = width;
  attributes[kAttrHeight] = height;
  attributes[kAttrPixelFormat] = static_cast<uint32_t>(format);
  return attributes;
}

}  // namespace

const char* to_string(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra: return "BGRA";
    case PixelFormat::nv12_video: return "420v";
    case PixelFormat::nv12_full: return "420f";
    case PixelFormat::yuv420_full: return "f420";
  }
  return "unknown";
}

bool is_supported(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra:
    case PixelFormat::nv12_video:
    case PixelFormat::nv12_full:
    case PixelFormat::yuv420_full: return true;
  }
  // Reached by values cast from an integer that match no enumerator.
  return false;
}

// Relies on bytes_ being declared before data_: members are initialized in declaration order, and
// data_ points into the vector.
Surface::Surface(std::size_t bytes) : bytes_(bytes), data_(bytes_.data()), size_(bytes) {}

Surface::Surface(uint8_t* memory, std::size_t bytes, std::function<void()> release)
    : data_(memory), size_(bytes), release_(std::move(release)) {}

Surface::~Surface() {
  if (release_) release_();
}

PixelBufferPtr PixelBuffer::create(int width, int height, PixelFormat format,
                                   Attributes attributes) {
  auto layout = layout_for(width, height, format, row_alignment(attributes));
  if (!layout) return nullptr;
  auto buffer = create_with_surface(std::make_shared<Surface>(layout->bytes), width, height, format,
                                    std::move(attributes));
  // A new YUV buffer shows black rather than the green of all-zero chroma.
  if (buffer && format != PixelFormat::bgra) {
    // Black luma is 16 in video range and 0 in full range; 128 below is neutral chroma for both.
    // The fills cover row padding as well.
    const uint8_t black_luma = format == PixelFormat::nv12_video ? 16 : 0;
    std::memset(buffer->base_address(0), black_luma,
                buffer->bytes_per_row(0) * std::size_t(buffer->plane_height(0)));
    for (std::size_t plane = 1; plane < buffer->plane_count(); ++plane) {
      std::memset(buffer->base_address(plane), 128,
                  buffer->bytes_per_row(plane) * std::size_t(buffer->plane_height(plane)));
    }
  }
  return buffer;
}

PixelBufferPtr PixelBuffer::create_with_surface(std::shared_ptr<Surface> surface, int width,
                                                int height, PixelFormat format,
                                                Attributes attributes) {
  // The row alignment comes from these attributes, not from the surface. Re-wrapping existing
  // pixels with another alignment can change the strides and plane offsets, and the picture would
  // then be read from the wrong places.
  auto layout = layout_for(width, height, format, row_alignment(attributes));
  // A surface larger than the layout is accepted, and the excess is left unused.
  if (!layout || !surface || surface->size() < layout->bytes) return nullptr;
  PixelBufferPtr buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->planes_ = std::move(layout->planes);
  buffer->surface_ = std::move(surface);
  buffer->attributes_ = completed(std::move(attributes), width, height, format);
  return buffer;
}

// Unlocking must pass the same read_only value, since shared and exclusive holds are released
// differently. The lock is not recursive: a thread that already holds it must not lock again.
void PixelBuffer::lock_base_address(bool read_only) {
  if (read_only) {
    lock_->lock_shared();
  } else {
    lock_->lock();
  }
}

void PixelBuffer::unlock_base_address(bool read_only) {
  if (read_only) {
    lock_->unlock_shared();
  } else {
    lock_->unlock();
  }
}

}  // namespace pavonar::media

#pragma once
// Pixel buffers: planar or packed images in memory that can be shared by reference. The
// memory lives in a Surface, so a buffer can be re-made around the same surface with other
// attributes without copying pixels.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace pavonar::media {

using Attributes = nlohmann::ordered_json;

// Creation-attribute keys.
inline constexpr const char* kAttrWidth = "Width";
inline constexpr const char* kAttrHeight = "Height";
inline constexpr const char* kAttrPixelFormat = "PixelFormatType";
inline constexpr const char* kAttrIOSurfaceProperties = "IOSurfaceProperties";
inline constexpr const char* kAttrPixelFormatDescription = "PixelFormatDescription";
inline constexpr const char* kAttrBytesPerRowAlignment = "BytesPerRowAlignment";

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}

enum class PixelFormat : uint32_t {
  bgra = fourcc('B', 'G', 'R', 'A'),          // 32-bit, byte order B G R A
  nv12_video = fourcc('4', '2', '0', 'v'),    // Y plane + interleaved CbCr, video range
  nv12_full = fourcc('4', '2', '0', 'f'),     // Y plane + interleaved CbCr, full range
  yuv420_full = fourcc('f', '4', '2', '0'),   // Y, Cb and Cr planes, full range (what JPEG stores)
};

const char* to_string(PixelFormat format);
// True for the formats above; false for any other value.
bool is_supported(PixelFormat format);

// The memory behind one or more pixel buffers: its own, or memory it is lent (a segment
// shared with the display server) that `release` gives back when the last buffer goes.
class Surface {
 public:
  explicit Surface(std::size_t bytes);
  Surface(uint8_t* memory, std::size_t bytes, std::function<void()> release);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::vector<uint8_t> bytes_;
  uint8_t* data_;
  std::size_t size_;
  std::function<void()> release_;
};

class PixelBuffer;
using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

class PixelBuffer {
 public:
  struct Plane {
    std::size_t offset = 0;
    std::size_t bytes_per_row = 0;
    int width = 0;   // in samples of the plane (CbCr pairs count as one for NV12 chroma)
    int height = 0;
  };

  // A new buffer with its own surface; rows aligned to 64 bytes unless the attributes set
  // "BytesPerRowAlignment". Returns nullptr for sizes that are zero, negative or too large.
  static PixelBufferPtr create(int width, int height, PixelFormat format,
                               Attributes attributes = Attributes::object());
  // A buffer over an existing surface (same layout rules); nullptr when it does not fit.
  static PixelBufferPtr create_with_surface(std::shared_ptr<Surface> surface, int width,
                                            int height, PixelFormat format, Attributes attributes);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  std::size_t plane_count() const { return planes_.size(); }
  int plane_width(std::size_t plane) const { return planes_.at(plane).width; }
  int plane_height(std::size_t plane) const { return planes_.at(plane).height; }
  std::size_t bytes_per_row(std::size_t plane) const { return planes_.at(plane).bytes_per_row; }
  uint8_t* base_address(std::size_t plane) { return surface_->data() + planes_.at(plane).offset; }
  const uint8_t* base_address(std::size_t plane) const {
    return surface_->data() + planes_.at(plane).offset;
  }

  // The attributes it was created with, completed with width, height and pixel format.
  const Attributes& creation_attributes() const { return attributes_; }
  const std::shared_ptr<Surface>& surface() const { return surface_; }
  // Whether the buffer was made to be shared as a surface (its attributes carry
  // "IOSurfaceProperties"); plain buffers of a capture or a pool are not.
  bool is_surface_backed() const {
    return attributes_.is_object() && attributes_.contains(kAttrIOSurfaceProperties);
  }

  // Lock around CPU access; read-only locks may overlap.
  void lock_base_address(bool read_only);
  void unlock_base_address(bool read_only);

 private:
  PixelBuffer() = default;
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::bgra;
  std::vector<Plane> planes_;
  std::shared_ptr<Surface> surface_;
  Attributes attributes_;
  std::unique_ptr<std::shared_mutex> lock_ = std::make_unique<std::shared_mutex>();
};

// A plane's bytes per row as libyuv takes it.
inline int row_stride(const PixelBuffer& buffer, std::size_t plane) {
  return int(buffer.bytes_per_row(plane));
}

}  // namespace pavonar::media

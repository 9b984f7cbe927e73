#include "platform/media/transfer_session.h"

#include <algorithm>

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include "platform/media/yuv_range.h"

namespace pavonar::media {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;  // libyuv ARGB word: B, G, R, A in memory

int stride(const PixelBuffer& buffer, std::size_t plane) {
  return int(buffer.bytes_per_row(plane));
}

uint8_t* at(PixelBuffer& buffer, std::size_t plane, int x, int y, int bytes_per_sample = 1) {
  return buffer.base_address(plane) + std::size_t(y) * buffer.bytes_per_row(plane) +
         std::size_t(x) * bytes_per_sample;
}

// The chroma samples a luma rectangle touches.
PixelRect chroma_rect(const PixelRect& r, const PixelBuffer& destination) {
  PixelRect c;
  c.x = r.x / 2;
  c.y = r.y / 2;
  c.width = std::min((r.x + r.width + 1) / 2, destination.plane_width(1)) - c.x;
  c.height = std::min((r.y + r.height + 1) / 2, destination.plane_height(1)) - c.y;
  return c;
}

// A source's three planes of 4:2:0 as the resamplers read them.
struct Planes {
  const uint8_t* data[3];
  std::ptrdiff_t stride[3];
};

constexpr std::size_t kRowAlignment = 64;

std::size_t aligned(std::size_t bytes) {
  return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

// Makes the destination's picture area from the source planes, row by row in order.
// `prepare(from, to)` makes luma rows [from, to) of the source ready (and the chroma rows
// they cover) just before they are first read; `to` is even unless it is the last row.
template <class Prepare>
void resample_planes(PlaneResampler& luma, PlaneResampler& chroma, const Planes& source,
                     int source_height, PixelBuffer& destination, const PixelRect& rect,
                     const PixelRect& c, Prepare prepare) {
  int ready = 0;
  auto need = [&](int rows) {
    rows = std::min((rows + 1) & ~1, source_height);
    if (rows > ready) {
      prepare(ready, rows);
      ready = rows;
    }
  };
  int chroma_row = 0;
  auto make_chroma_rows = [&](bool all) {
    for (; chroma_row < c.height; ++chroma_row) {
      const int needed = chroma.source_rows_needed(chroma_row);
      if (all) need(2 * needed);
      if (needed > (ready + 1) / 2) return;
      for (std::size_t plane = 1; plane <= 2; ++plane) {
        chroma.make_row(chroma_row, source.data[plane], source.stride[plane],
                        at(destination, plane, c.x, c.y + chroma_row), 128);
      }
    }
  };
  for (int row = 0; row < rect.height; ++row) {
    need(luma.source_rows_needed(row));
    luma.make_row(row, source.data[0], source.stride[0], at(destination, 0, rect.x, rect.y + row),
                  0);
    make_chroma_rows(false);
  }
  make_chroma_rows(true);
}

}  // namespace

PixelTransferSessionPtr PixelTransferSession::create() {
  return PixelTransferSessionPtr(new PixelTransferSession());
}

void PixelTransferSession::set_scaling_mode(ScalingMode mode) {
  std::lock_guard lock(mutex_);
  scaling_mode_ = mode;
  painted_ = {};
}

void PixelTransferSession::set_downsampling_mode(DownsamplingMode mode) {
  std::lock_guard lock(mutex_);
  downsampling_mode_ = mode;
}

void PixelTransferSession::set_real_time(bool) {}

void PixelTransferSession::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
  scratch_ = {};
  canvas_ = {};
  luma_ = {};
  chroma_ = {};
  bgra_ = {};
  painted_ = {};
}

PixelRect PixelTransferSession::picture_rect(int source_width, int source_height,
                                             int destination_width, int destination_height) const {
  if (scaling_mode_ == ScalingMode::letterbox) {
    return letterbox_rect(source_width, source_height, destination_width, destination_height);
  }
  return {0, 0, destination_width, destination_height};
}

Status PixelTransferSession::transfer(const PixelBuffer& source, PixelBuffer& destination) {
  std::lock_guard lock(mutex_);
  if (!valid_) return kStatusInvalidSession;
  if (destination.format() != PixelFormat::yuv420_full) return kStatusFormatNotSupported;
  const PixelRect rect =
      picture_rect(source.width(), source.height(), destination.width(), destination.height());
  switch (source.format()) {
    case PixelFormat::bgra:
      paint_bars_if_needed(destination, rect);
      transfer_bgra(source, destination, rect);
      return kStatusOk;
    case PixelFormat::nv12_video:
    case PixelFormat::nv12_full:
      paint_bars_if_needed(destination, rect);
      transfer_nv12(source, destination, rect);
      return kStatusOk;
    case PixelFormat::yuv420_full:
      paint_bars_if_needed(destination, rect);
      transfer_planar(source, destination, rect);
      return kStatusOk;
  }
  return kStatusFormatNotSupported;
}

void PixelTransferSession::paint_bars_if_needed(PixelBuffer& destination, const PixelRect& rect) {
  const auto& surface = destination.surface();
  const std::weak_ptr<Surface>& last = painted_.surface;
  const bool same_surface =
      !last.owner_before(surface) && !surface.owner_before(last) && !last.expired();
  if (same_surface && painted_.width == destination.width() &&
      painted_.height == destination.height() && painted_.rect == rect) {
    return;
  }
  // Full-range black everywhere; the picture is drawn over it right after.
  libyuv::SetPlane(destination.base_address(0), stride(destination, 0), destination.width(),
                   destination.height(), 0);
  for (std::size_t plane = 1; plane <= 2; ++plane) {
    libyuv::SetPlane(destination.base_address(plane), stride(destination, plane),
                     destination.plane_width(plane), destination.plane_height(plane), 128);
  }
  painted_ = {surface, destination.width(), destination.height(), rect};
}

void PixelTransferSession::configure_resamplers(int source_width, int source_height,
                                                const PixelRect& rect,
                                                const PixelBuffer& destination) {
  const bool average = downsampling_mode_ == DownsamplingMode::average;
  luma_.configure({source_width, source_height, double(rect.x), double(rect.y),
                   double(rect.width), double(rect.height), rect.x, rect.y, rect.width,
                   rect.height},
                  average);
  // In chroma samples the picture's edges may fall mid-sample: those samples mix picture
  // and bar, as the luma pixels they cover do.
  const PixelRect c = chroma_rect(rect, destination);
  chroma_.configure({(source_width + 1) / 2, (source_height + 1) / 2, rect.x / 2.0, rect.y / 2.0,
                     rect.width / 2.0, rect.height / 2.0, c.x, c.y, c.width, c.height},
                    average);
}

void PixelTransferSession::transfer_bgra(const PixelBuffer& source, PixelBuffer& destination,
                                         const PixelRect& rect) {
  // The picture widened to even edges (or the destination's edge), so each chroma sample is
  // made from the pixels it covers; the widening is black.
  const int left = rect.x & ~1;
  const int top = rect.y & ~1;
  const int right = std::min((rect.x + rect.width + 1) & ~1, destination.width());
  const int bottom = std::min((rect.y + rect.height + 1) & ~1, destination.height());
  const bool unscaled = rect.width == source.width() && rect.height == source.height();
  if (unscaled && left == rect.x && top == rect.y && right == rect.x + rect.width &&
      bottom == rect.y + rect.height) {
    libyuv::ARGBToJ420(source.base_address(0), stride(source, 0), at(destination, 0, left, top),
                       stride(destination, 0), at(destination, 1, left / 2, top / 2),
                       stride(destination, 1), at(destination, 2, left / 2, top / 2),
                       stride(destination, 2), rect.width, rect.height);
    return;
  }
  bgra_.configure(source.width(), source.height(), rect.width, rect.height,
                  downsampling_mode_ == DownsamplingMode::average);
  // Two rows of the widened picture at a time, converted while they are in the cache.
  const int canvas_width = right - left;
  const std::size_t canvas_stride = std::size_t(canvas_width) * 4;
  if (canvas_.size() != 2 * canvas_stride) canvas_.assign(2 * canvas_stride, 0);
  for (int y = top; y < bottom; y += 2) {
    const int rows = std::min(2, bottom - y);
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = canvas_.data() + std::size_t(r) * canvas_stride;
      const int picture_row = y + r - rect.y;
      if (picture_row < 0 || picture_row >= rect.height) {
        libyuv::ARGBRect(row, int(canvas_stride), 0, 0, canvas_width, 1, kOpaqueBlack);
        continue;
      }
      bgra_.make_row(picture_row, source.base_address(0), stride(source, 0),
                     row + std::size_t(rect.x - left) * 4);
      if (rect.x > left) libyuv::ARGBRect(row, int(canvas_stride), 0, 0, 1, 1, kOpaqueBlack);
      if (rect.x + rect.width < right) {
        libyuv::ARGBRect(row, int(canvas_stride), canvas_width - 1, 0, 1, 1, kOpaqueBlack);
      }
    }
    libyuv::ARGBToJ420(canvas_.data(), int(canvas_stride), at(destination, 0, left, y),
                       stride(destination, 0), at(destination, 1, left / 2, y / 2),
                       stride(destination, 1), at(destination, 2, left / 2, y / 2),
                       stride(destination, 2), canvas_width, rows);
  }
}

void PixelTransferSession::transfer_nv12(const PixelBuffer& source, PixelBuffer& destination,
                                         const PixelRect& rect) {
  configure_resamplers(source.width(), source.height(), rect, destination);
  // Chroma is split into planes a band ahead of the scaler.
  const int chroma_width = source.plane_width(1);
  const std::size_t chroma_stride = aligned(std::size_t(chroma_width));
  const std::size_t chroma_bytes = chroma_stride * std::size_t(source.plane_height(1));
  if (scratch_.size() < 2 * chroma_bytes) scratch_.resize(2 * chroma_bytes);
  uint8_t* u = scratch_.data();
  uint8_t* v = u + chroma_bytes;
  const Planes planes{{source.base_address(0), u, v},
                      {stride(source, 0), std::ptrdiff_t(chroma_stride),
                       std::ptrdiff_t(chroma_stride)}};
  const uint8_t* pairs = source.base_address(1);
  const std::size_t pair_stride = source.bytes_per_row(1);
  const PixelRect c = chroma_rect(rect, destination);
  resample_planes(luma_, chroma_, planes, source.height(), destination, rect, c,
                  [&](int from, int to) {
                    const int first = from / 2;
                    const int end = std::min((to + 1) / 2, source.plane_height(1));
                    libyuv::SplitUVPlane(pairs + std::size_t(first) * pair_stride, int(pair_stride),
                                         u + std::size_t(first) * chroma_stride, int(chroma_stride),
                                         v + std::size_t(first) * chroma_stride, int(chroma_stride),
                                         chroma_width, end - first);
                  });
  if (source.format() == PixelFormat::nv12_video) {
    expand_luma_range(at(destination, 0, rect.x, rect.y), stride(destination, 0), rect.width,
                      rect.height);
    expand_chroma_range(at(destination, 1, c.x, c.y), stride(destination, 1), c.width, c.height);
    expand_chroma_range(at(destination, 2, c.x, c.y), stride(destination, 2), c.width, c.height);
  }
}

void PixelTransferSession::transfer_planar(const PixelBuffer& source, PixelBuffer& destination,
                                           const PixelRect& rect) {
  configure_resamplers(source.width(), source.height(), rect, destination);
  const Planes planes{{source.base_address(0), source.base_address(1), source.base_address(2)},
                      {stride(source, 0), stride(source, 1), stride(source, 2)}};
  resample_planes(luma_, chroma_, planes, source.height(), destination, rect,
                  chroma_rect(rect, destination), [](int, int) {});
}

}  // namespace pavonar::media

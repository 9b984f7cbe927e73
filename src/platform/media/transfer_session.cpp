#include "platform/media/transfer_session.h"

#include <algorithm>

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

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

libyuv::FilterMode filter_for(DownsamplingMode mode) {
  return mode == DownsamplingMode::average ? libyuv::kFilterBox : libyuv::kFilterBilinear;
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
  canvas_ = {};
  chroma_scratch_ = {};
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

void PixelTransferSession::transfer_bgra(const PixelBuffer& source, PixelBuffer& destination,
                                         const PixelRect& rect) {
  const auto filter = filter_for(downsampling_mode_);
  // The picture widened to even edges (or the destination's edge), so chroma lines up.
  const int left = rect.x & ~1;
  const int top = rect.y & ~1;
  const int right = std::min((rect.x + rect.width + 1) & ~1, destination.width());
  const int bottom = std::min((rect.y + rect.height + 1) & ~1, destination.height());
  uint8_t* dst_y = at(destination, 0, left, top);
  uint8_t* dst_u = at(destination, 1, left / 2, top / 2);
  uint8_t* dst_v = at(destination, 2, left / 2, top / 2);

  const bool unscaled = rect.width == source.width() && rect.height == source.height();
  if (unscaled && left == rect.x && top == rect.y && right == rect.x + rect.width &&
      bottom == rect.y + rect.height) {
    libyuv::ARGBToJ420(source.base_address(0), stride(source, 0), dst_y, stride(destination, 0),
                       dst_u, stride(destination, 1), dst_v, stride(destination, 2), rect.width,
                       rect.height);
    return;
  }

  const int canvas_width = right - left;
  const int canvas_height = bottom - top;
  const PixelRect picture{rect.x - left, rect.y - top, rect.width, rect.height};
  if (canvas_width != canvas_width_ || canvas_height != canvas_height_ ||
      !(picture == canvas_picture_)) {
    canvas_.assign(std::size_t(canvas_width) * canvas_height * 4, 0);
    libyuv::ARGBRect(canvas_.data(), canvas_width * 4, 0, 0, canvas_width, canvas_height,
                     kOpaqueBlack);
    canvas_width_ = canvas_width;
    canvas_height_ = canvas_height;
    canvas_picture_ = picture;
  }
  const int canvas_stride = canvas_width * 4;
  uint8_t* picture_origin =
      canvas_.data() + std::size_t(picture.y) * canvas_stride + std::size_t(picture.x) * 4;
  libyuv::ARGBScale(source.base_address(0), stride(source, 0), source.width(), source.height(),
                    picture_origin, canvas_stride, picture.width, picture.height, filter);
  libyuv::ARGBToJ420(canvas_.data(), canvas_stride, dst_y, stride(destination, 0), dst_u,
                     stride(destination, 1), dst_v, stride(destination, 2), canvas_width,
                     canvas_height);
}

void PixelTransferSession::transfer_nv12(const PixelBuffer& source, PixelBuffer& destination,
                                         const PixelRect& rect) {
  const auto filter = filter_for(downsampling_mode_);
  uint8_t* dst_y = at(destination, 0, rect.x, rect.y);
  libyuv::ScalePlane(source.base_address(0), stride(source, 0), source.width(), source.height(),
                     dst_y, stride(destination, 0), rect.width, rect.height, filter);

  // Chroma is split first and scaled as planes: libyuv's pair scaler neither averages nor
  // keeps full-scale values exactly.
  const PixelRect c = chroma_rect(rect, destination);
  uint8_t* dst_u = at(destination, 1, c.x, c.y);
  uint8_t* dst_v = at(destination, 2, c.x, c.y);
  const int source_cw = source.plane_width(1);
  const int source_ch = source.plane_height(1);
  if (c.width == source_cw && c.height == source_ch) {
    libyuv::SplitUVPlane(source.base_address(1), stride(source, 1), dst_u, stride(destination, 1),
                         dst_v, stride(destination, 2), c.width, c.height);
  } else {
    const std::size_t plane_bytes = std::size_t(source_cw) * source_ch;
    if (chroma_scratch_.size() < 2 * plane_bytes) chroma_scratch_.resize(2 * plane_bytes);
    uint8_t* u = chroma_scratch_.data();
    uint8_t* v = u + plane_bytes;
    libyuv::SplitUVPlane(source.base_address(1), stride(source, 1), u, source_cw, v, source_cw,
                         source_cw, source_ch);
    libyuv::ScalePlane(u, source_cw, source_cw, source_ch, dst_u, stride(destination, 1), c.width,
                       c.height, filter);
    libyuv::ScalePlane(v, source_cw, source_cw, source_ch, dst_v, stride(destination, 2), c.width,
                       c.height, filter);
  }
  if (source.format() == PixelFormat::nv12_video) {
    expand_luma_range(dst_y, stride(destination, 0), rect.width, rect.height);
    expand_chroma_range(dst_u, stride(destination, 1), c.width, c.height);
    expand_chroma_range(dst_v, stride(destination, 2), c.width, c.height);
  }
}

void PixelTransferSession::transfer_planar(const PixelBuffer& source, PixelBuffer& destination,
                                           const PixelRect& rect) {
  const auto filter = filter_for(downsampling_mode_);
  libyuv::ScalePlane(source.base_address(0), stride(source, 0), source.width(), source.height(),
                     at(destination, 0, rect.x, rect.y), stride(destination, 0), rect.width,
                     rect.height, filter);
  const PixelRect c = chroma_rect(rect, destination);
  for (std::size_t plane = 1; plane <= 2; ++plane) {
    libyuv::ScalePlane(source.base_address(plane), stride(source, plane), source.plane_width(plane),
                       source.plane_height(plane), at(destination, plane, c.x, c.y),
                       stride(destination, plane), c.width, c.height, filter);
  }
}

}  // namespace pavonar::media

/*
 * Scales, turns and copies pictures onto a bitmap with libyuv. draw_image maps the rectangle's
 * corners through the transform, rounds them to whole pixels and flips y to match rows stored top
 * first. It then takes the shortest route: scaling straight onto the canvas, scaling and then
 * turning onto it, or going through scratch buffers when parts must be cut off. Before any pixel
 * is written, the canvas is swapped for a copy if an image still holds it. The scratch buffers are
 * kept between draws, but their content is meaningful only within one draw.
 */
#include "platform/media/bitmap_context.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_uv.h>

namespace pavonar::media {

namespace {

// Coordinates beyond this are not drawn (they could only come from a wrong rectangle).
constexpr double kMaxCoordinate = 1 << 20;
// 2^26 pixels, for example 8192 x 8192, which is 256 MiB in a scratch buffer at 4 bytes per pixel.
constexpr std::size_t kMaxDrawPixels = std::size_t(1) << 26;

libyuv::FilterMode filter_for(InterpolationQuality quality) {
  switch (quality) {
    case InterpolationQuality::none: return libyuv::kFilterNone;
    case InterpolationQuality::standard:
    case InterpolationQuality::low: return libyuv::kFilterBilinear;
    case InterpolationQuality::medium:
    case InterpolationQuality::high: return libyuv::kFilterBox;
  }
  return libyuv::kFilterBilinear;
}

// Halves go up for negative values too (2.5 gives 3, -0.5 gives 0), so two rectangles that share
// an edge meet without a gap or an overlap on either side of zero.
int round_edge(double v) { return int(std::floor(v + 0.5)); }

}  // namespace

BitmapContextPtr BitmapContext::create(int width, int height, int bits_per_component,
                                       std::size_t bytes_per_row, ColorSpace color_space,
                                       uint32_t bitmap_info) {
  const uint32_t alpha = bitmap_info & kImageAlphaInfoMask;
  // With alpha first in a little-endian 32-bit word, blue lands at the lowest address, so the
  // bytes in memory run B, G, R, A.
  const bool bgra_layout =
      (bitmap_info & kBitmapByteOrderMask) == kBitmapByteOrder32Little &&
      (alpha == kImageAlphaPremultipliedFirst || alpha == kImageAlphaNoneSkipFirst ||
       alpha == 4 /* alpha first, not premultiplied */);
  if (bits_per_component != 8 || !bgra_layout) return nullptr;
  // The caller's row length is checked but not passed on to the canvas, so code that walks the
  // rows must use the canvas's own stride. A width of 1280 needs at least 5120 here.
  if (bytes_per_row != 0 && width > 0 && bytes_per_row < std::size_t(width) * 4) return nullptr;
  auto canvas = PixelBuffer::create(width, height, PixelFormat::bgra);
  if (!canvas) return nullptr;
  BitmapContextPtr context(new BitmapContext());
  context->width_ = width;
  context->height_ = height;
  context->color_space_ = color_space;
  context->bitmap_info_ = bitmap_info;
  context->canvas_ = std::move(canvas);
  return context;
}

void BitmapContext::set_interpolation_quality(InterpolationQuality quality) {
  interpolation_ = quality;
}

// The offset is in user space, so it goes through the current turn before it is added. After one
// anticlockwise quarter turn (a=0, b=1, c=-1, d=0), a move by (10, 0) adds 10 to ty and nothing to
// tx.
void BitmapContext::translate_ctm(double tx, double ty) {
  ctm_.tx += ctm_.a * tx + ctm_.c * ty;
  ctm_.ty += ctm_.b * tx + ctm_.d * ty;
}

bool BitmapContext::rotate_ctm(double radians) {
  const double quarters = radians / (std::numbers::pi / 2);
  const double whole = std::round(quarters);
  // The distance to the nearest whole quarter is converted back to radians for the comparison:
  // 1.5707963 passes, 1.57 does not. Infinities and NaN are refused before anything is cast to
  // int.
  if (!std::isfinite(quarters) || std::abs(quarters - whole) * (std::numbers::pi / 2) > 1e-6) {
    return false;
  }
  // fmod brings a large count into int range before the cast, and adding 4 makes negative turns
  // positive: -π/2 gives -1, then index 3, where cos is 0 and sin is -1.
  const int turns = ((int(std::fmod(whole, 4.0)) % 4) + 4) % 4;
  static constexpr int kCos[4] = {1, 0, -1, 0};
  static constexpr int kSin[4] = {0, 1, 0, -1};
  const int cos = kCos[turns];
  const int sin = kSin[turns];
  // The turn applies in user space first: new = old ∘ [cos −sin; sin cos].
  const Transform old = ctm_;
  // Each new column mixes both old ones, hence the copy in `old`. Integer factors keep the matrix
  // exact after any number of turns, which the == tests in draw_image rely on.
  ctm_.a = old.a * cos + old.c * sin;
  ctm_.b = old.b * cos + old.d * sin;
  ctm_.c = -old.a * sin + old.c * cos;
  ctm_.d = -old.b * sin + old.d * cos;
  return true;
}

// Grows the buffer but never shrinks it. A later, larger request for the same buffer may move it,
// so each stage of a draw has its own: planes_ is in use while scaled_ is being written.
uint8_t* BitmapContext::scratch(std::vector<uint8_t>& buffer, std::size_t bytes) {
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

void BitmapContext::make_canvas_unique() {
  if (canvas_.use_count() == 1) return;
  // An image of the content is still held: it keeps the old pixels, we draw on a copy.
  auto copy = PixelBuffer::create(width_, height_, PixelFormat::bgra);
  // The whole canvas is copied, since a draw may cover only part of it and the rest must stay as
  // it was.
  libyuv::ARGBCopy(canvas_->base_address(0), row_stride(*canvas_, 0), copy->base_address(0),
                   row_stride(*copy, 0), width_, height_);
  canvas_ = std::move(copy);
}

void BitmapContext::render_scaled(const Image& image, uint8_t* out, int out_stride, int w, int h) {
  const auto filter = filter_for(interpolation_);
  const PixelBuffer& src = image.pixels();
  const int sw = src.width();
  const int sh = src.height();
  // Chroma has half the resolution, rounded up so that an odd last column or row still has a
  // sample: a width of 5 gives 3.
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  switch (src.format()) {
    case PixelFormat::bgra:
      libyuv::ARGBScale(src.base_address(0), row_stride(src, 0), sw, sh, out, out_stride, w, h, filter);
      break;
    case PixelFormat::nv12_video:
    case PixelFormat::nv12_full: {
      const auto* matrix = src.format() == PixelFormat::nv12_video ? &libyuv::kYuvI601Constants
                                                                   : &libyuv::kYuvJPEGConstants;
      if (w == sw && h == sh) {
        libyuv::NV12ToARGBMatrix(src.base_address(0), row_stride(src, 0), src.base_address(1),
                                 row_stride(src, 1), out, out_stride, matrix, w, h);
        break;
      }
      // Luma comes first, then the interleaved chroma: 640 x 360 takes 230400 + 115200 bytes.
      // Scaling before conversion handles 1.5 bytes per pixel instead of 4.
      uint8_t* y = scratch(planes_, std::size_t(w) * h + std::size_t(cw) * 2 * ch);
      uint8_t* uv = y + std::size_t(w) * h;
      libyuv::ScalePlane(src.base_address(0), row_stride(src, 0), sw, sh, y, w, w, h, filter);
      // UVScale counts widths in UV pairs but strides in bytes, hence cw beside cw * 2.
      libyuv::UVScale(src.base_address(1), row_stride(src, 1), src.plane_width(1), src.plane_height(1),
                      uv, cw * 2, cw, ch, filter);
      libyuv::NV12ToARGBMatrix(y, w, uv, cw * 2, out, out_stride, matrix, w, h);
      break;
    }
    case PixelFormat::yuv420_full: {
      uint8_t* y = scratch(planes_, std::size_t(w) * h + std::size_t(cw) * ch * 2);
      uint8_t* u = y + std::size_t(w) * h;
      uint8_t* v = u + std::size_t(cw) * ch;
      libyuv::I420Scale(src.base_address(0), row_stride(src, 0), src.base_address(1), row_stride(src, 1),
                        src.base_address(2), row_stride(src, 2), sw, sh, y, w, u, cw, v, cw, w, h,
                        filter);
      libyuv::I420ToARGBMatrix(y, w, u, cw, v, cw, out, out_stride, &libyuv::kYuvJPEGConstants, w,
                               h);
      break;
    }
  }
}

void BitmapContext::draw_image(const Rect& rect, const Image& image) {
  // The rectangle's corners in device space (y up); quarter turns keep it axis-aligned.
  const double ux[2] = {std::min(rect.x, rect.x + rect.width),
                        std::max(rect.x, rect.x + rect.width)};
  const double uy[2] = {std::min(rect.y, rect.y + rect.height),
                        std::max(rect.y, rect.y + rect.height)};
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (double u : ux) {
    for (double v : uy) {
      const double dx = ctm_.a * u + ctm_.c * v + ctm_.tx;
      const double dy = ctm_.b * u + ctm_.d * v + ctm_.ty;
      min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
      min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
    }
  }
  // Keeping the corners within 2^20 lets the edges and their differences fit in an int.
  if (!(min_x > -kMaxCoordinate && max_x < kMaxCoordinate && min_y > -kMaxCoordinate &&
        max_y < kMaxCoordinate)) {
    return;
  }
  // The edges are rounded, not the size: 10.4 to 20.6 becomes 10 to 21, which is 11 pixels wide
  // although the exact width is 10.2.
  const int x0 = round_edge(min_x), x1 = round_edge(max_x);
  const int y0 = round_edge(min_y), y1 = round_edge(max_y);
  const int dw = x1 - x0;
  const int dh = y1 - y0;
  // A rectangle whose edges round to the same pixel draws nothing. The limit applies to the full
  // size, before clipping, because the whole picture is scaled even when little of it shows.
  if (dw <= 0 || dh <= 0 || std::size_t(dw) * std::size_t(dh) > kMaxDrawPixels) return;

  // How the picture turns on screen (libyuv counts clockwise).
  libyuv::RotationMode turn = libyuv::kRotate0;
  // a and b are enough to tell the turn, since rotate_ctm yields just four matrices.
  if (ctm_.a == 0 && ctm_.b == 1)
    turn = libyuv::kRotate270;  // anticlockwise
  else if (ctm_.a == 0 && ctm_.b == -1)
    turn = libyuv::kRotate90;  // clockwise
  else if (ctm_.a == -1)
    turn = libyuv::kRotate180;
  const bool quarter = turn == libyuv::kRotate90 || turn == libyuv::kRotate270;
  // The size before turning: a target 720 wide and 1280 high is scaled to 1280 x 720 first and
  // then turned.
  const int pw = quarter ? dh : dw;
  const int ph = quarter ? dw : dh;

  // Rows are stored top first.
  const int left = x0;
  // On a canvas 720 high, a rectangle from y 0 to 180 starts at row 540.
  const int top = height_ - y1;
  const int visible_left = std::max(left, 0);
  const int visible_top = std::max(top, 0);
  const int visible_right = std::min(left + dw, width_);
  const int visible_bottom = std::min(top + dh, height_);
  if (visible_left >= visible_right || visible_top >= visible_bottom) return;
  const bool inside = visible_left == left && visible_top == top && visible_right == left + dw &&
                      visible_bottom == top + dh;

  // Comes after the early returns, so a draw that shows nothing costs no copy, and before the
  // stride and addresses are read, because it may replace canvas_.
  make_canvas_unique();
  const int canvas_stride = row_stride(*canvas_, 0);
  auto canvas_at = [&](int x, int y) {
    return canvas_->base_address(0) + std::size_t(y) * canvas_stride + std::size_t(x) * 4;
  };
  if (turn == libyuv::kRotate0 && inside) {
    render_scaled(image, canvas_at(left, top), canvas_stride, dw, dh);
    return;
  }
  uint8_t* scaled = scratch(scaled_, std::size_t(pw) * ph * 4);
  render_scaled(image, scaled, pw * 4, pw, ph);
  const uint8_t* picture = scaled;
  int picture_stride = pw * 4;
  if (turn != libyuv::kRotate0) {
    if (inside) {
      // ARGBRotate takes the size of its source, hence pw and ph here and not dw and dh.
      libyuv::ARGBRotate(scaled, pw * 4, canvas_at(left, top), canvas_stride, pw, ph, turn);
      return;
    }
    uint8_t* turned = scratch(turned_, std::size_t(dw) * dh * 4);
    libyuv::ARGBRotate(scaled, pw * 4, turned, dw * 4, pw, ph, turn);
    picture = turned;
    picture_stride = dw * 4;
  }
  // Skips the part that was cut off: with left at -30, copying starts 30 pixels, or 120 bytes,
  // into each picture row.
  libyuv::ARGBCopy(picture + std::size_t(visible_top - top) * picture_stride +
                       std::size_t(visible_left - left) * 4,
                   picture_stride, canvas_at(visible_left, visible_top), canvas_stride,
                   visible_right - visible_left, visible_bottom - visible_top);
}

// The image's hold on canvas_ is what make_canvas_unique detects at the next draw.
ImagePtr BitmapContext::make_image() { return Image::wrap(canvas_, color_space_, bitmap_info_); }

}  // namespace pavonar::media

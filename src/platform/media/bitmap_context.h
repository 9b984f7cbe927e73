#pragma once
// A bitmap drawing context of 8-bit BGRX pixels for the older frame encoder: draws images
// scaled into rectangles under a transform of translations and quarter turns.
//
// Coordinates: the origin is the bottom-left corner and y grows upwards, so a positive
// rotation turns the drawing anticlockwise on screen and an image drawn into a rectangle
// appears upright, its top row at the rectangle's top. Rectangle edges are rounded to whole
// pixels after the transform; quarter turns about whole or half-pixel points map pixels
// exactly.
//
// make_image() shares the content with the image; the next drawing copies it first only
// when that image is still held, so the usual draw → image → encode → release cycle copies
// nothing. The content starts black and is never cleared by the context itself. One thread
// at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/image.h"

namespace pavonar::media {

enum class InterpolationQuality { standard = 0, none = 1, low = 2, high = 3, medium = 4 };

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class BitmapContext;
using BitmapContextPtr = std::shared_ptr<BitmapContext>;

class BitmapContext {
 public:
  // nullptr unless 8 bits per component with 32-bit BGRA/BGRX bitmap information.
  // `bytes_per_row` 0 lets the context choose; otherwise it must hold a row.
  static BitmapContextPtr create(int width, int height, int bits_per_component,
                                 std::size_t bytes_per_row, ColorSpace color_space,
                                 uint32_t bitmap_info);

  // none: nearest pixel; low and standard: bilinear; medium and high: averaging when
  // shrinking, bilinear when enlarging.
  void set_interpolation_quality(InterpolationQuality quality);
  InterpolationQuality interpolation_quality() const { return interpolation_; }

  void translate_ctm(double tx, double ty);
  // Only whole quarter turns (within a micro-radian); false and no change otherwise.
  bool rotate_ctm(double radians);

  // Draws `image` scaled into `rect` (user space); parts outside the context are cut off.
  void draw_image(const Rect& rect, const Image& image);

  ImagePtr make_image();

  int width() const { return width_; }
  int height() const { return height_; }
  // The content, rows top first (for tests and for reading back).
  const PixelBuffer& pixels() const { return *canvas_; }

 private:
  // device = (a·x + c·y + tx, b·x + d·y + ty); a…d stay in {-1, 0, 1}.
  struct Transform {
    int a = 1, b = 0, c = 0, d = 1;
    double tx = 0, ty = 0;
  };

  BitmapContext() = default;
  void make_canvas_unique();
  // Scales `image` to w × h BGRX pixels at `out`.
  void render_scaled(const Image& image, uint8_t* out, int out_stride, int w, int h);
  uint8_t* scratch(std::vector<uint8_t>& buffer, std::size_t bytes);

  int width_ = 0;
  int height_ = 0;
  ColorSpace color_space_ = ColorSpace::srgb;
  uint32_t bitmap_info_ = kBitmapInfoBGRX;
  InterpolationQuality interpolation_ = InterpolationQuality::standard;
  Transform ctm_;
  PixelBufferPtr canvas_;
  std::vector<uint8_t> scaled_;  // picture scaled, before turning
  std::vector<uint8_t> turned_;  // picture turned, before clipping
  std::vector<uint8_t> planes_;  // YCbCr scaled, before conversion to BGRX
};

}  // namespace pavonar::media

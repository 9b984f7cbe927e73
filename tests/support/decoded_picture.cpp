#include "support/decoded_picture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>

namespace pavonar::test {

double DecodedPicture::mean(int x0, int y0, int x1, int y1) const {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += at(x, y);
  const double n = double(x1 - x0) * double(y1 - y0);
  return n > 0 ? sum / n : 0;
}

DecodedPicture decode_jpeg(const uint8_t* bytes, std::size_t size) {
  DecodedPicture out;
  if (!bytes || size == 0) return out;
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) == 0) {
    out.luma.resize(std::size_t(width) * height);
    if (tjDecompress2(handle, bytes, size, out.luma.data(), width, width, height, TJPF_GRAY,
                      TJFLAG_ACCURATEDCT) == 0) {
      out.width = width;
      out.height = height;
    } else {
      out.luma.clear();
    }
  }
  tjDestroy(handle);
  return out;
}

bool Colour::near(uint32_t rgb, int tolerance) const {
  return std::abs(r - int(rgb >> 16 & 0xff)) <= tolerance && std::abs(g - int(rgb >> 8 & 0xff)) <= tolerance &&
         std::abs(b - int(rgb & 0xff)) <= tolerance;
}

std::ostream& operator<<(std::ostream& os, const Colour& colour) {
  return os << "rgb(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

Colour mean_colour(const std::string& jpeg, int x0, int y0, int x1, int y1) {
  if (jpeg.empty() || x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::vector<uint8_t> pixels;
  bool decoded = tjDecompressHeader3(handle, bytes, jpeg.size(), &width, &height, &subsampling, &colorspace) == 0 &&
                 x1 <= width && y1 <= height;
  if (decoded) {
    pixels.resize(std::size_t(width) * height * 3);
    decoded = tjDecompress2(handle, bytes, jpeg.size(), pixels.data(), width, 0, height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!decoded) return {};
  long sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += pixels[(std::size_t(y) * width + x) * 3 + c];
  const long n = long(x1 - x0) * (y1 - y0);
  return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
}

DecodedPicture decode_jpeg(const foundation::DataPtr& jpeg) {
  return jpeg ? decode_jpeg(jpeg->data(), jpeg->size()) : DecodedPicture{};
}

DecodedPicture decode_jpeg(const std::string& jpeg) {
  return decode_jpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
}

PictureBox bright_box(const DecodedPicture& picture) {
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (picture.at(x, y) > 128) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace pavonar::test

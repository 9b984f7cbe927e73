#include "support/decoded_picture.h"

#include <turbojpeg.h>

#include <algorithm>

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

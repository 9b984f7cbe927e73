// The floor of capturing the screen as 1280x720 JPEG pictures: one pass over the screen's
// pixels (libyuv's box scaling, then the full-range 4:2:0 conversion) and the TurboJPEG
// encode, nothing else. Takes a few pictures of the display in DISPLAY (outside the timing),
// then times that work on them for about a second of CPU. Prints
//   floor_ms X bytes Y
// Usage: x11-floor QUALITY

#include <time.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int quality = argc == 2 ? std::atoi(argv[1]) : 0;
  if (quality < 1 || quality > 100) {
    std::fprintf(stderr, "usage: %s QUALITY (1 to 100)\n", argv[0]);
    return 64;
  }
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "x11-floor: cannot open the display\n");
    return 1;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  const std::size_t frame_bytes = std::size_t(width) * height * 4;
  // A few pictures of moving content, at most about 200 MB of them.
  const int count = int(std::clamp<std::size_t>(200'000'000 / frame_bytes, 2, 8));
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(width),
                      uint16_t(height), ~0u),
        nullptr);
    if (!image || std::size_t(xcb_get_image_data_length(image)) < frame_bytes) {
      std::fprintf(stderr, "x11-floor: the display did not hand over the screen\n");
      return 1;
    }
    const uint8_t* data = xcb_get_image_data(image);
    frames.emplace_back(data, data + frame_bytes);
    std::free(image);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  xcb_disconnect(connection);

  const int w = 1280, h = 720;
  std::vector<uint8_t> scaled(std::size_t(w) * h * 4), y(std::size_t(w) * h), u(w * h / 4),
      v(w * h / 4);
  tjhandle encoder = tjInitCompress();
  unsigned long capacity = tjBufSize(w, h, TJSAMP_420);
  unsigned char* out = tjAlloc(int(capacity));
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {w, w / 2, w / 2};
  long pictures = 0;
  double bytes = 0;
  const double start = cpu_seconds();
  while (cpu_seconds() - start < 1.0) {
    for (const auto& frame : frames) {
      libyuv::ARGBScale(frame.data(), width * 4, width, height, scaled.data(), w * 4, w, h,
                        libyuv::kFilterBox);
      libyuv::ARGBToJ420(scaled.data(), w * 4, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
      unsigned long size = capacity;
      tjCompressFromYUVPlanes(encoder, planes, w, strides, h, TJSAMP_420, &out, &size, quality,
                              TJFLAG_NOREALLOC);
      bytes += double(size);
      ++pictures;
    }
  }
  const double spent = cpu_seconds() - start;
  tjFree(out);
  tjDestroy(encoder);
  std::printf("floor_ms %.3f bytes %.0f\n", 1000.0 * spent / double(pictures), bytes / double(pictures));
  return 0;
}

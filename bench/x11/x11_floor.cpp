// What making 1280x720 JPEG pictures of the screen costs without the capture and the
// serving around it, two ways: libyuv's ARGB scaler asked for box filtering (which is
// bilinear at reductions under 2:1, such as 1920x1080, and leaves pixels out at 3:1), then
// the full-range 4:2:0 conversion and the TurboJPEG encode; and our transfer session
// (letterbox, every pixel averaged) with the same encode. Takes a few pictures of the
// display in DISPLAY (outside the timing), then times each on them for about a second of
// CPU. Prints
//   argb_floor_ms X bytes Y transfer_ms Z
// Usage: x11-floor QUALITY

#include <time.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include "platform/media/pixel_buffer.h"
#include "platform/media/transfer_session.h"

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
  double start = cpu_seconds();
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
  const double argb_ms = 1000.0 * (cpu_seconds() - start) / double(pictures);
  const double argb_bytes = bytes / double(pictures);

  using namespace pavonar::media;
  auto transfer = PixelTransferSession::create();
  transfer->set_scaling_mode(ScalingMode::letterbox);
  transfer->set_downsampling_mode(DownsamplingMode::average);
  auto destination = PixelBuffer::create(w, h, PixelFormat::yuv420_full);
  std::vector<PixelBufferPtr> sources;
  for (auto& frame : frames) {
    sources.push_back(PixelBuffer::create_with_surface(
        std::make_shared<Surface>(frame.data(), frame.size(), [] {}), width, height,
        PixelFormat::bgra, Attributes{{kAttrBytesPerRowAlignment, 4}}));
  }
  const unsigned char* our_planes[3] = {destination->base_address(0), destination->base_address(1),
                                        destination->base_address(2)};
  const int our_strides[3] = {row_stride(*destination, 0), row_stride(*destination, 1),
                              row_stride(*destination, 2)};
  pictures = 0;
  start = cpu_seconds();
  while (cpu_seconds() - start < 1.0) {
    for (const auto& source : sources) {
      transfer->transfer(*source, *destination);
      unsigned long size = capacity;
      tjCompressFromYUVPlanes(encoder, our_planes, w, our_strides, h, TJSAMP_420, &out, &size,
                              quality, TJFLAG_NOREALLOC);
      ++pictures;
    }
  }
  const double transfer_ms = 1000.0 * (cpu_seconds() - start) / double(pictures);
  tjFree(out);
  tjDestroy(encoder);
  std::printf("argb_floor_ms %.3f bytes %.0f transfer_ms %.3f\n", argb_ms, argb_bytes, transfer_ms);
  return 0;
}

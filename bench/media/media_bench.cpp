// Per-frame cost of the two frame encoders (and of the bare library chain the newer one is
// built from) on frames that are not in cache: each iteration takes the next of several
// source frames, as a screen capture hands them over.
//
//   media_bench [benchmark flags]          run the benchmarks
//   media_bench --write-frames=DIR          write the same frames as raw video for other tools
//
// Counters: bytes = JPEG size per frame; heap allocations per frame after the first frames:
// news = operator new (ours; 0 on the newer path once warm), lib_mallocs = mallocs the C
// libraries make themselves (libjpeg-turbo's per-image pools, libyuv's scaling rows).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <string>

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_uv.h>
#include <turbojpeg.h>

#include "alloc_counter.h"
#include "frames.h"
#include "platform/media/bitmap_context.h"
#include "platform/media/compression_session.h"
#include "platform/media/image_jpeg.h"
#include "platform/media/letterbox.h"
#include "platform/media/rotation_session.h"
#include "platform/media/transfer_session.h"

using namespace pavonar;
using namespace pavonar::media;

namespace {

constexpr int kSourceFrames = 8;
constexpr int kWarmUpFrames = 3;

const std::vector<PixelBufferPtr>& frames_of(const bench::Input& input) {
  static std::map<std::string, std::vector<PixelBufferPtr>> cache;
  auto& frames = cache[input.name];
  if (frames.empty()) frames = bench::make_frames(input, kSourceFrames);
  return frames;
}

// Runs `encode(frame)` over the rotating source frames; it returns the JPEG size.
template <typename Encode>
void run(benchmark::State& state, const bench::Input& input, Encode encode) {
  const auto& frames = frames_of(input);
  std::size_t next = 0;
  for (int i = 0; i < kWarmUpFrames; ++i) encode(frames[next++ % frames.size()]);
  uint64_t bytes = 0;
  bench::start_counting_allocations();
  for (auto _ : state) {
    bytes += encode(frames[next++ % frames.size()]);
  }
  const auto allocations = bench::stop_counting_allocations();
  const double n = double(state.iterations());
  state.counters["bytes"] = double(bytes) / n;
  state.counters["news"] = double(allocations.news) / n;
  if (bench::allocation_counting_available())
    state.counters["lib_mallocs"] = double(allocations.lib_mallocs) / n;
}

// The newer encoder as the broadcast extension drives it: each frame arrives in the capture
// source's sample (refilled as the sources do), is turned when it lies on its side,
// letterbox-transferred into the session's pool buffer and compressed; the output callback
// keeps the newest picture as the handler's newest-frame slot does.
void newer_path(benchmark::State& state, const bench::Input& input, int quality) {
  foundation::DataPtr newest;
  JpegCompressionSessionPtr session;
  JpegCompressionSession::create(
      1280, 720, frames_of(input)[0]->creation_attributes(),
      [&newest](void*, void*, Status, uint32_t, const SampleBufferPtr& sample) {
        newest = sample ? sample->data_buffer() : nullptr;
      },
      nullptr, session);
  session->set_property(CompressionProperty::max_frame_delay_count, int32_t(0));
  session->set_property(CompressionProperty::quality, quality / 100.0f);
  auto destination = session->pixel_buffer_pool()->create_pixel_buffer();
  auto transfer = PixelTransferSession::create();
  transfer->set_scaling_mode(ScalingMode::letterbox);
  transfer->set_downsampling_mode(DownsamplingMode::average);
  transfer->set_real_time(true);
  PixelRotationSessionPtr rotation;
  PixelBufferPtr rotated;
  const bool turned = input.orientation == 6 || input.orientation == 8;
  if (turned) {
    rotation = PixelRotationSession::create();
    rotation->set_rotation(input.orientation == 8 ? Rotation::cw90 : Rotation::ccw90);
    rotated = PixelBuffer::create(input.height, input.width, input.format,
                                  destination->creation_attributes());
  }
  SampleBufferPtr captured;
  int64_t pts = 0;
  run(state, input, [&](const PixelBufferPtr& frame) -> std::size_t {
    SampleBuffer::release_image_if_unshared(captured);
    SampleBuffer::refill_video(captured, frame, {pts, 60}, input.orientation);
    const PixelBuffer& pixels = *captured->image_buffer();
    if (turned) {
      rotation->rotate(pixels, *rotated);
      transfer->transfer(*rotated, *destination);
    } else {
      transfer->transfer(pixels, *destination);
    }
    session->encode_frame(destination, {pts++, 60}, MediaTime::invalid());
    return newest ? newest->size() : 0;
  });
}

// The same work done with the libraries directly: box scaling, full-range conversion,
// TurboJPEG from planes. For NV12 there is no range change (the picture is left video range).
void library_chain(benchmark::State& state, const bench::Input& input, int quality) {
  const int w = 1280, h = 720;
  const bool turned = input.orientation == 6 || input.orientation == 8;
  const int pw = turned ? input.height : input.width;
  const int ph = turned ? input.width : input.height;
  const PixelRect rect = letterbox_rect(pw, ph, w, h);
  std::vector<uint8_t> y(w * h, 0), u(w * h / 4, 128), v(w * h / 4, 128);
  std::vector<uint8_t> scratch(std::size_t(pw) * ph * 4);
  tjhandle handle = tjInitCompress();
  unsigned long capacity = tjBufSize(w, h, TJSAMP_420);
  unsigned char* out = tjAlloc(int(capacity));
  run(state, input, [&](const PixelBufferPtr& frame) -> std::size_t {
    const int cx = rect.x / 2, cy = rect.y / 2, cw = (rect.width + 1) / 2,
              ch = (rect.height + 1) / 2;
    uint8_t* dy = y.data() + rect.y * w + rect.x;
    uint8_t* du = u.data() + cy * (w / 2) + cx;
    uint8_t* dv = v.data() + cy * (w / 2) + cx;
    if (input.format == PixelFormat::bgra) {
      libyuv::ARGBScale(frame->base_address(0), int(frame->bytes_per_row(0)), pw, ph,
                        scratch.data(), rect.width * 4, rect.width, rect.height,
                        libyuv::kFilterBox);
      libyuv::ARGBToJ420(scratch.data(), rect.width * 4, dy, w, du, w / 2, dv, w / 2, rect.width,
                         rect.height);
    } else if (turned) {
      // Turn into I420 planes, then box-scale them into place.
      uint8_t* ty = scratch.data();
      uint8_t* tu = ty + std::size_t(pw) * ph;
      uint8_t* tv = tu + std::size_t(pw / 2) * (ph / 2);
      libyuv::NV12ToI420Rotate(frame->base_address(0), int(frame->bytes_per_row(0)),
                               frame->base_address(1), int(frame->bytes_per_row(1)), ty, pw, tu,
                               pw / 2, tv, pw / 2, input.width, input.height,
                               input.orientation == 8 ? libyuv::kRotate90 : libyuv::kRotate270);
      libyuv::I420Scale(ty, pw, tu, pw / 2, tv, pw / 2, pw, ph, dy, w, du, w / 2, dv, w / 2,
                        rect.width, rect.height, libyuv::kFilterBox);
    } else {
      libyuv::ScalePlane(frame->base_address(0), int(frame->bytes_per_row(0)), pw, ph, dy, w,
                         rect.width, rect.height, libyuv::kFilterBox);
      libyuv::UVScale(frame->base_address(1), int(frame->bytes_per_row(1)), (pw + 1) / 2,
                      (ph + 1) / 2, scratch.data(), cw * 2, cw, ch, libyuv::kFilterBox);
      libyuv::SplitUVPlane(scratch.data(), cw * 2, du, w / 2, dv, w / 2, cw, ch);
    }
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {w, w / 2, w / 2};
    unsigned long size = capacity;
    tjCompressFromYUVPlanes(handle, planes, w, strides, h, TJSAMP_420, &out, &size, quality,
                            TJFLAG_NOREALLOC);
    return size;
  });
  tjFree(out);
  tjDestroy(handle);
}

// The older encoder: an image of the frame drawn into the 1280 × 720 context (turned about its
// centre for quarter-turned frames) and the context's image encoded.
void older_path(benchmark::State& state, const bench::Input& input, int quality) {
  const auto& frames = frames_of(input);
  ImagePtr first;
  Image::create_from_pixel_buffer(frames[0], first);
  auto context = BitmapContext::create(1280, 720, first->bits_per_component(), 0,
                                       first->color_space(), first->bitmap_info());
  context->set_interpolation_quality(quality == 100  ? InterpolationQuality::medium
                                     : quality == 75 ? InterpolationQuality::low
                                                     : InterpolationQuality::none);
  const bool upright = input.orientation == 1 || input.orientation == 3;
  const float r = float(input.width) / float(input.height);
  int w = 1280, h = 720;
  if (upright) {
    w = int(r * 720);
  } else {
    h = int(r * 1280);
    if (h >= 721) h = 720, w = int(720 / r);
    context->translate_ctm(640, 360);
    context->rotate_ctm(input.orientation == 8 ? -std::numbers::pi / 2 : std::numbers::pi / 2);
    context->translate_ctm(-640, -360);
  }
  const double ox = (1280 - w) * 0.5, oy = (720 - h) * 0.5;
  const Rect rect =
      upright ? Rect{ox, oy, double(w), double(h)} : Rect{oy + 280, ox - 280, double(h), double(w)};
  first.reset();
  run(state, input, [&](const PixelBufferPtr& frame) -> std::size_t {
    ImagePtr image;
    Image::create_from_pixel_buffer(frame, image);
    context->draw_image(rect, *image);
    image.reset();
    auto jpeg = jpeg_representation(*context->make_image(), quality / 100.0f);
    return jpeg ? jpeg->size() : 0;
  });
}

void register_all() {
  for (const auto& input : bench::inputs()) {
    for (int quality : {50, 100}) {
      const std::string suffix = input.name + "/q" + std::to_string(quality);
      benchmark::RegisterBenchmark(("newer/" + suffix).c_str(), newer_path, input, quality)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("chain/" + suffix).c_str(), library_chain, input, quality)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("older/" + suffix).c_str(), older_path, input, quality)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

int write_frames(const std::string& dir) {
  for (const auto& input : bench::inputs()) {
    const std::string path = dir + "/" + input.name + ".raw";
    if (!bench::write_raw(frames_of(input), path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s %d %d %s %u %d\n", input.name.c_str(), input.width, input.height,
                input.format == PixelFormat::bgra ? "bgra" : "nv12", input.orientation,
                kSourceFrames);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write-frames=", 15) == 0) return write_frames(argv[i] + 15);
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

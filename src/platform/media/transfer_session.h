#pragma once
// The pixel-transfer session: scales a picture of any supported format into a destination
// buffer of full-range planar 4:2:0, converting colour on the way, optionally letterboxed
// (aspect kept, centred, black bars).
//
// BGRA is scaled and then converted with the full-range (JPEG) matrix, two rows at a time
// while they are in the cache (bgra_resampler.h); NV12 is scaled in YCbCr and, when it is
// video range, expanded to full range; full-range sources keep their values. When
// shrinking in `average` mode every source pixel counts by the area it covers
// (plane_resampler.h). Bars are painted when the geometry or the destination changes: the
// picture area is written completely on every transfer, so the bars stay as painted as long
// as nobody else writes into the destination.
//
// One session serves one caller at a time; it keeps scratch buffers between calls, so after
// the first transfer of a given geometry it allocates nothing.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/bgra_resampler.h"
#include "platform/media/letterbox.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/plane_resampler.h"
#include "platform/media/status.h"

namespace pavonar::media {

enum class ScalingMode { normal, letterbox };       // normal stretches to fill
enum class DownsamplingMode { standard, average };  // average = box filter when shrinking

class PixelTransferSession;
using PixelTransferSessionPtr = std::shared_ptr<PixelTransferSession>;

class PixelTransferSession {
 public:
  static PixelTransferSessionPtr create();

  void set_scaling_mode(ScalingMode mode);
  void set_downsampling_mode(DownsamplingMode mode);
  void set_real_time(bool real_time);  // accepted; every transfer runs at once anyway

  // kStatusFormatNotSupported for a destination that is not yuv420_full or a source format
  // it does not know; kStatusInvalidSession after invalidate().
  Status transfer(const PixelBuffer& source, PixelBuffer& destination);

  void invalidate();

  // Where the picture of a `source_width` × `source_height` source lands in the destination.
  PixelRect picture_rect(int source_width, int source_height, int destination_width,
                         int destination_height) const;

 private:
  PixelTransferSession() = default;
  void paint_bars_if_needed(PixelBuffer& destination, const PixelRect& rect);
  void transfer_bgra(const PixelBuffer& source, PixelBuffer& destination, const PixelRect& rect);
  void transfer_nv12(const PixelBuffer& source, PixelBuffer& destination, const PixelRect& rect);
  void transfer_planar(const PixelBuffer& source, PixelBuffer& destination, const PixelRect& rect);
  void configure_resamplers(int source_width, int source_height, const PixelRect& rect,
                            const PixelBuffer& destination);

  std::mutex mutex_;
  ScalingMode scaling_mode_ = ScalingMode::normal;
  DownsamplingMode downsampling_mode_ = DownsamplingMode::standard;
  bool valid_ = true;

  // What the destination's bars were last painted for.
  struct Painted {
    std::weak_ptr<Surface> surface;
    int width = 0;
    int height = 0;
    PixelRect rect;
  } painted_;

  BgraResampler bgra_;
  // Two rows of the BGRA picture on black, widened to even edges, before their conversion.
  std::vector<uint8_t> canvas_;
  PlaneResampler luma_;
  PlaneResampler chroma_;  // Cb and Cr alike
  std::vector<uint8_t> scratch_;  // the Cb and Cr planes split from NV12
};

}  // namespace pavonar::media

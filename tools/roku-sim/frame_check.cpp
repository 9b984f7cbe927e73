#include "frame_check.h"

#include "platform/replaykit/capture_stamp.h"

#include <turbojpeg.h>

#include "platform/log/log.h"

namespace pavonar::rokusim {

FrameCheck::FrameCheck() : decoder_(tjInitDecompress()) {}

FrameCheck::~FrameCheck() {
  if (decoder_) tjDestroy(decoder_);
}

std::string FrameCheck::problem(const uint8_t* jpeg, std::size_t size) {
  if (size == 0) return "empty";
  if (!decoder_) return "no decoder";
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder_, jpeg, static_cast<unsigned long>(size), &width, &height, &subsampling,
                          &colorspace) != 0)
    return log::format("not a JPEG (%s) bytes %zu", tjGetErrorStr2(decoder_), size);
  if (width != kFrameWidth || height != kFrameHeight)
    return log::format("size %dx%d bytes %zu", width, height, size);
  // Grey is enough to find a damaged picture and skips the colour conversion.
  pixels_.resize(std::size_t(width) * height);
  if (tjDecompress2(decoder_, jpeg, static_cast<unsigned long>(size), pixels_.data(), width, 0, height,
                    TJPF_GRAY, TJFLAG_STOPONWARNING) != 0)
    return log::format("decode failed (%s) bytes %zu", tjGetErrorStr2(decoder_), size);
  return {};
}

std::optional<uint64_t> FrameCheck::stamp() const {
  if (pixels_.size() < std::size_t(kFrameWidth) * kFrameHeight) return std::nullopt;
  return replaykit::read_capture_stamp(pixels_.data(), kFrameWidth, kFrameHeight, kFrameWidth);
}

}  // namespace pavonar::rokusim

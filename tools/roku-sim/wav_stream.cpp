#include "wav_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/log/log.h"

namespace pavonar::rokusim {
namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void WavStream::take(const uint8_t* bytes, std::size_t size) {
  if (state_ == State::header) {
    std::size_t used = std::min(size, sizeof header_ - header_size_);
    std::memcpy(header_ + header_size_, bytes, used);
    header_size_ += used;
    bytes += used;
    size -= used;
    if (header_size_ == sizeof header_) parse_header();
  }
  if (state_ == State::samples) sample_bytes_ += size;
}

void WavStream::parse_header() {
  const uint8_t* h = header_;
  format_ = WavFormat{u16(h + 20), u16(h + 22), u32(h + 24), u32(h + 28), u16(h + 32), u16(h + 34)};
  const WavFormat& f = format_;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0 ||
      std::memcmp(h + 36, "data", 4) != 0 || u32(h + 16) != 16)
    problem_ = "not a WAV header";
  else if (f.tag != 1 && f.tag != 3)
    problem_ = log::format("format tag %u", f.tag);
  else if (f.channels == 0 || f.sample_rate == 0 || f.bits == 0 || f.bits % 8 != 0)
    problem_ = log::format("channels %u rate %u bits %u", f.channels, f.sample_rate, f.bits);
  else if (f.block_align != f.channels * f.bits / 8 || uint64_t(f.byte_rate) != uint64_t(f.block_align) * f.sample_rate)
    problem_ = log::format("block align %u byte rate %u for %u channels of %u bits at %u", f.block_align,
                           f.byte_rate, f.channels, f.bits, f.sample_rate);
  state_ = problem_.empty() ? State::samples : State::bad;
}

}  // namespace pavonar::rokusim

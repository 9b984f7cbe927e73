#pragma once
// The receiver's side of the audio response: a 44-byte WAV header, then samples until the
// connection ends. Counts how much sound came.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pavonar::rokusim {

struct WavFormat {
  uint16_t tag = 0;  // 1 integer PCM, 3 IEEE float
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

class WavStream {
 public:
  enum class State { header, samples, bad };

  void take(const uint8_t* bytes, std::size_t size);

  State state() const { return state_; }
  const WavFormat& format() const { return format_; }
  const std::string& problem() const { return problem_; }
  uint64_t sample_bytes() const { return sample_bytes_; }
  double seconds() const { return format_.byte_rate ? double(sample_bytes_) / format_.byte_rate : 0; }

 private:
  void parse_header();

  State state_ = State::header;
  uint8_t header_[44] = {};
  std::size_t header_size_ = 0;
  WavFormat format_;
  std::string problem_;
  uint64_t sample_bytes_ = 0;
};

}  // namespace pavonar::rokusim

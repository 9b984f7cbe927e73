#pragma once
// Converts PCM audio between sample formats at the same rate and channel count: signed
// 16- or 32-bit integer or 32- or 64-bit float, interleaved or planar, either byte order, in;
// interleaved little-endian 64-bit float out. Anything else (a different rate or channel
// count, another output format) is refused with an error, never converted wrongly.

#include <memory>
#include <string>

#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace pavonar::media {

class AudioConverter;
using AudioConverterPtr = std::shared_ptr<AudioConverter>;

class AudioConverter {
 public:
  // nullptr, with the reason in `error` when given, for a pair of formats it cannot convert.
  static AudioConverterPtr create(AudioFormatPtr input, AudioFormatPtr output,
                                  std::string* error = nullptr);

  // Converts all frames of `input` into `output` and sets the output's frame length. False,
  // with the reason in `error`, when a buffer is not of the converter's formats or the output
  // has too little room; the output is then left as it was. Not thread-safe; no allocation.
  bool convert(PcmBuffer& output, const PcmBuffer& input, std::string* error = nullptr) const;

  const AudioFormatPtr& input_format() const { return input_; }
  const AudioFormatPtr& output_format() const { return output_; }

 private:
  enum class SampleType { int16, int32, float32, float64 };
  AudioConverter() = default;
  AudioFormatPtr input_;
  AudioFormatPtr output_;
  SampleType input_type_ = SampleType::int16;
};

}  // namespace pavonar::media

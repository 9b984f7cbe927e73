/*
 * Rewrites PCM samples as interleaved little-endian doubles. create() checks the pair of formats
 * once and keeps the kind of input sample, so convert() only has to compare the buffers'
 * descriptions with the stored ones and check the room. It then picks a reader for that kind and
 * runs one shared loop, which finds each sample, reads it in its byte order and appends the result
 * to the output. Both report a failure through the optional error text.
 */
#include "platform/media/audio_converter.h"

#include <bit>
#include <cstring>

namespace pavonar::media {

namespace {

void set_error(std::string* error, const char* text) {
  if (error) *error = text;
}

// Works on the raw bits as an unsigned integer, so bytes are swapped before the caller gives them
// a sign or a float meaning. The copy through memcpy allows any alignment of p.
template <typename Unsigned>
Unsigned load(const uint8_t* p, bool big_endian) {
  Unsigned value;
  std::memcpy(&value, p, sizeof value);
  const bool swap = big_endian != (std::endian::native == std::endian::big);
  if (swap) {
    if constexpr (sizeof(Unsigned) == 2) value = __builtin_bswap16(value);
    if constexpr (sizeof(Unsigned) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(Unsigned) == 8) value = __builtin_bswap64(value);
  }
  return value;
}

void store_le(uint8_t* p, double sample) {
  uint64_t bits = std::bit_cast<uint64_t>(sample);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  std::memcpy(p, &bits, sizeof bits);
}

// Integer samples map to [-1, 1) the usual way: divided by 2^(bits-1).
template <typename Read>
void convert_samples(uint8_t* out, const PcmBuffer& input, uint32_t frames, Read read) {
  const AudioFormat& format = input.format();
  const uint32_t channels = format.channel_count();
  const uint32_t frame_bytes = format.bytes_per_frame();
  const uint32_t sample_bytes = format.bytes_per_sample();
  const bool interleaved = format.is_interleaved();
  for (uint32_t frame = 0; frame < frames; ++frame) {
    for (uint32_t channel = 0; channel < channels; ++channel) {
      // Interleaved 16-bit stereo has 4 bytes per frame, so frame 3 of channel 1 is at byte 3 * 4
      // + 2 = 14; planar, it is at byte 3 * 2 = 6 of the second buffer. The cast keeps long frame
      // offsets from wrapping at 32 bits.
      const uint8_t* in =
          interleaved ? input.data(0) + std::size_t(frame) * frame_bytes + channel * sample_bytes
                      : input.data(channel) + std::size_t(frame) * frame_bytes;
      store_le(out, read(in));
      out += sizeof(double);
    }
  }
}

}  // namespace

AudioConverterPtr AudioConverter::create(AudioFormatPtr input, AudioFormatPtr output,
                                         std::string* error) {
  if (!input || !output) {
    set_error(error, "missing audio format");
    return nullptr;
  }
  const auto& in = input->stream_description();
  const auto& out = output->stream_description();
  if (in.sample_rate != out.sample_rate || in.channels_per_frame != out.channels_per_frame) {
    set_error(error, "sample rate and channel count must stay the same");
    return nullptr;
  }
  // The write position moves on 8 bytes per sample and skips no padding, so stereo output must
  // have exactly 16 bytes per frame.
  if (!out.is_float() || out.bits_per_channel != 64 || out.is_big_endian() ||
      out.is_non_interleaved() || out.bytes_per_frame != 8 * out.channels_per_frame) {
    set_error(error, "output must be interleaved little-endian 64-bit float");
    return nullptr;
  }
  // A planar frame counts one channel's bytes only. Mono 24-bit samples in 4-byte frames fail here
  // (4 against 3); packed ones pass and are refused by the choice of type below.
  const uint32_t sample_bytes = in.bits_per_channel / 8;
  const uint32_t channels_per_buffer = in.is_non_interleaved() ? 1 : in.channels_per_frame;
  if (in.bytes_per_frame != sample_bytes * channels_per_buffer) {
    set_error(error, "input samples must be packed");
    return nullptr;
  }
  SampleType type;
  if (in.is_float() && in.bits_per_channel == 32) {
    type = SampleType::float32;
  } else if (in.is_float() && in.bits_per_channel == 64) {
    type = SampleType::float64;
  } else if (!in.is_float() && in.is_signed_integer() && in.bits_per_channel == 16) {
    type = SampleType::int16;
  } else if (!in.is_float() && in.is_signed_integer() && in.bits_per_channel == 32) {
    type = SampleType::int32;
  } else {
    set_error(error, "input must be signed 16/32-bit integer or 32/64-bit float");
    return nullptr;
  }
  AudioConverterPtr converter(new AudioConverter());
  converter->input_ = std::move(input);
  converter->output_ = std::move(output);
  converter->input_type_ = type;
  return converter;
}

bool AudioConverter::convert(PcmBuffer& output, const PcmBuffer& input, std::string* error) const {
  // Descriptions are compared by value, so a buffer may use another format object with equal
  // fields.
  if (input.format().stream_description() != input_->stream_description() ||
      output.format().stream_description() != output_->stream_description()) {
    set_error(error, "buffer format differs from the converter's");
    return false;
  }
  const uint32_t frames = input.frame_length();
  uint8_t* out = output.mutable_data(0);
  // Checked before the first write, so a refusal leaves the output untouched.
  if (!out || frames > output.frame_capacity()) {
    set_error(error, "output buffer has too little room");
    return false;
  }
  const bool big = input_->stream_description().is_big_endian();
  switch (input_type_) {
    case SampleType::int16:
      convert_samples(out, input, frames, [big](const uint8_t* p) {
        // The signed cast comes before widening: 0x8000 becomes -32768 and gives -1.0, where the
        // unsigned value would give 1.0.
        return double(int16_t(load<uint16_t>(p, big))) / 32768.0;
      });
      break;
    case SampleType::int32:
      convert_samples(out, input, frames, [big](const uint8_t* p) {
        return double(int32_t(load<uint32_t>(p, big))) / 2147483648.0;
      });
      break;
    case SampleType::float32:
      convert_samples(out, input, frames, [big](const uint8_t* p) {
        // Floats are widened without scaling or clamping, so values beyond [-1, 1] pass through.
        return double(std::bit_cast<float>(load<uint32_t>(p, big)));
      });
      break;
    case SampleType::float64:
      convert_samples(out, input, frames, [big](const uint8_t* p) {
        return std::bit_cast<double>(load<uint64_t>(p, big));
      });
      break;
  }
  output.set_frame_length(frames);
  return true;
}

}  // namespace pavonar::media

// Audio formats, PCM buffers and the converter to interleaved little-endian 64-bit float.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "platform/media/audio_converter.h"
#include "platform/media/pcm_buffer.h"
#include "platform/media/sample_buffer.h"

using namespace pavonar::media;
using pavonar::foundation::Data;
using pavonar::foundation::DataPtr;

namespace {

AudioStreamBasicDescription pcm(double rate, uint32_t channels, uint32_t bits, uint32_t flags) {
  AudioStreamBasicDescription d;
  d.sample_rate = rate;
  d.format_flags = flags | kAudioFormatFlagIsPacked;
  d.bits_per_channel = bits;
  d.channels_per_frame = channels;
  d.frames_per_packet = 1;
  d.bytes_per_frame = bits / 8 * ((flags & kAudioFormatFlagIsNonInterleaved) ? 1 : channels);
  d.bytes_per_packet = d.bytes_per_frame;
  return d;
}

AudioStreamBasicDescription float64_out(double rate, uint32_t channels) {
  return pcm(rate, channels, 64, kAudioFormatFlagIsFloat);
}

// Encodes one sample as the description says.
void put(Data& out, double value, const AudioStreamBasicDescription& d) {
  uint8_t bytes[8];
  const std::size_t size = d.bits_per_channel / 8;
  if (d.is_float() && size == 4) {
    const auto bits = std::bit_cast<uint32_t>(float(value));
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  } else {
    const auto bits = uint16_t(int16_t(value));
    for (std::size_t i = 0; i < 2; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  }
  if (d.is_big_endian()) std::reverse(bytes, bytes + size);
  out.insert(out.end(), bytes, bytes + size);
}

// frames[f][c] as the buffers of `d` (one interleaved, or one per channel).
std::vector<DataPtr> buffers_for(const std::vector<std::vector<double>>& frames,
                                 const AudioStreamBasicDescription& d) {
  const uint32_t channels = d.channels_per_frame;
  std::vector<Data> out(d.is_non_interleaved() ? channels : 1);
  for (const auto& frame : frames) {
    for (uint32_t c = 0; c < channels; ++c) {
      put(out[d.is_non_interleaved() ? c : 0], frame[c], d);
    }
  }
  std::vector<DataPtr> shared;
  for (auto& b : out) shared.push_back(pavonar::foundation::make_data(std::move(b)));
  return shared;
}

std::vector<double> read_output(const PcmBuffer& out) {
  std::vector<double> values(out.byte_size(0) / 8);
  for (std::size_t i = 0; i < values.size(); ++i) {
    uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) bits |= uint64_t(out.data(0)[i * 8 + b]) << (8 * b);
    values[i] = std::bit_cast<double>(bits);
  }
  return values;
}

}  // namespace

TEST(AudioConverter, TurnsEachInputLayoutIntoInterleavedLittleEndianDoubles) {
  constexpr uint32_t kBE = kAudioFormatFlagIsBigEndian;
  constexpr uint32_t kPlanar = kAudioFormatFlagIsNonInterleaved;
  constexpr uint32_t kInt = kAudioFormatFlagIsSignedInteger;
  constexpr uint32_t kFloat = kAudioFormatFlagIsFloat;
  struct Case {
    const char* name;
    uint32_t channels, bits, flags;
    std::vector<std::vector<double>> in;  // raw sample values per frame and channel
    std::vector<double> out;              // interleaved result
  };
  const std::vector<Case> cases = {
      {"int16 LE stereo",
       2,
       16,
       kInt,
       {{0, 16384}, {-32768, 32767}},
       {0, 0.5, -1, 32767 / 32768.0}},
      {"int16 BE stereo",
       2,
       16,
       kInt | kBE,
       {{256, -256}, {1, -1}},
       {256 / 32768.0, -256 / 32768.0, 1 / 32768.0, -1 / 32768.0}},
      {"int16 BE planar stereo",
       2,
       16,
       kInt | kBE | kPlanar,
       {{8192, -8192}, {-16384, 16384}},
       {0.25, -0.25, -0.5, 0.5}},
      {"int16 LE mono", 1, 16, kInt, {{-16384}, {4096}}, {-0.5, 0.125}},
      {"float32 LE stereo", 2, 32, kFloat, {{0.25, -0.75}, {1, -1}}, {0.25, -0.75, 1, -1}},
      {"float32 BE stereo", 2, 32, kFloat | kBE, {{0.5, 0.125}}, {0.5, 0.125}},
      {"float32 LE planar stereo",
       2,
       32,
       kFloat | kPlanar,
       {{0.5, -0.5}, {0.25, -0.25}},
       {0.5, -0.5, 0.25, -0.25}},
      {"float32 BE planar mono",
       1,
       32,
       kFloat | kBE | kPlanar,
       {{-0.0625}, {0.75}},
       {-0.0625, 0.75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in_description = pcm(48000, c.channels, c.bits, c.flags);
    auto in_format = AudioFormat::create(in_description);
    auto out_format = AudioFormat::create(float64_out(48000, c.channels));
    ASSERT_TRUE(in_format && out_format);
    auto sample = SampleBuffer::make_audio(in_description, uint32_t(c.in.size()),
                                           buffers_for(c.in, in_description), {0, 48000});
    auto input = PcmBuffer::create(in_format, uint32_t(c.in.size()));
    ASSERT_TRUE(sample->copy_pcm_data(0, uint32_t(c.in.size()), *input));
    auto output = PcmBuffer::create(out_format, uint32_t(c.in.size()));
    std::string error;
    auto converter = AudioConverter::create(in_format, out_format, &error);
    ASSERT_TRUE(converter) << error;
    ASSERT_TRUE(converter->convert(*output, *input, &error)) << error;
    EXPECT_EQ(output->frame_length(), c.in.size());
    EXPECT_EQ(read_output(*output), c.out);
  }
}

TEST(AudioConverter, RefusesWhatItCannotConvert) {
  auto stereo16 = AudioFormat::create(pcm(48000, 2, 16, kAudioFormatFlagIsSignedInteger));
  auto out48 = AudioFormat::create(float64_out(48000, 2));
  struct Case {
    const char* name;
    AudioFormatPtr in, out;
  };
  const Case cases[] = {
      {"other rate", stereo16, AudioFormat::create(float64_out(44100, 2))},
      {"other channels", stereo16, AudioFormat::create(float64_out(48000, 1))},
      {"unsigned 8-bit", AudioFormat::create(pcm(48000, 2, 8, 0)), out48},
      {"float32 out", stereo16, AudioFormat::create(pcm(48000, 2, 32, kAudioFormatFlagIsFloat))},
      {"big-endian out", stereo16,
       AudioFormat::create(
           pcm(48000, 2, 64, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian))},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AudioConverter::create(c.in, c.out, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // A buffer of another format, or an output with too little room.
  auto converter = AudioConverter::create(stereo16, out48);
  ASSERT_TRUE(converter);
  auto input = PcmBuffer::create(stereo16, 4);
  input->set_frame_length(4);
  auto small = PcmBuffer::create(out48, 2);
  EXPECT_FALSE(converter->convert(*small, *input));
  EXPECT_EQ(small->frame_length(), 0u);
  EXPECT_FALSE(converter->convert(*PcmBuffer::create(out48, 4), *PcmBuffer::create(out48, 4)));
  EXPECT_FALSE(AudioFormat::create(pcm(0, 2, 16, kAudioFormatFlagIsSignedInteger)));
}

TEST(PcmBuffer, WrapsSampleBytesWithoutCopyingUntilReleased) {
  const auto interleaved = pcm(44100, 2, 16, kAudioFormatFlagIsSignedInteger);
  auto sample = SampleBuffer::make_audio(
      interleaved, 3, buffers_for({{1, 2}, {3, 4}, {5, 6}}, interleaved), {0, 44100});
  auto list = sample->audio_buffer_list(1, kAudioBufferListAssure16ByteAlignment);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->buffers.size(), 1u);
  EXPECT_EQ(list->buffers[0].data, sample->audio_buffers()[0]->data());
  EXPECT_EQ(list->buffers[0].byte_size, 12u);

  bool released = false;
  std::weak_ptr<const Data> block = list->blocks[0];
  {
    auto wrapped = PcmBuffer::create_no_copy(AudioFormat::create(interleaved), list->buffers,
                                             [&released, blocks = list->blocks]() mutable {
                                               released = true;
                                               blocks.clear();
                                             });
    list.reset();
    sample.reset();
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->frame_length(), 3u);
    EXPECT_EQ(wrapped->mutable_data(0), nullptr);
    EXPECT_FALSE(block.expired());  // the wrapper keeps the bytes alive
    EXPECT_FALSE(released);
  }
  EXPECT_TRUE(released);
  EXPECT_TRUE(block.expired());

  // Planar stereo needs two buffers: a list with room for one is refused.
  const auto planar =
      pcm(44100, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsNonInterleaved);
  auto planar_sample =
      SampleBuffer::make_audio(planar, 2, buffers_for({{1, 2}, {3, 4}}, planar), {0, 1});
  EXPECT_FALSE(planar_sample->audio_buffer_list(1, 0));
  EXPECT_TRUE(planar_sample->audio_buffer_list(2, 0));
  auto copy = PcmBuffer::create(AudioFormat::create(planar), 1);
  EXPECT_FALSE(planar_sample->copy_pcm_data(0, 2, *copy));  // no room
  EXPECT_TRUE(planar_sample->copy_pcm_data(1, 1, *copy));
  EXPECT_EQ(copy->data(1)[0], 4);
}

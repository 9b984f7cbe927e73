// App audio of SampleHandler: each captured buffer is converted to interleaved 64-bit float
// PCM at its own rate and channel count and written to the receiver's audio connection.
// A chunk is dropped when the connection is still busy, so the sound never lags behind.

#include "broadcast/sample_handler.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/log/log.h"
#include "platform/media/pcm_buffer.h"

namespace pavonar::broadcast {
namespace {

constexpr long kTagAudioChunk = 2;

media::AudioStreamBasicDescription stream_format_for(const media::AudioStreamBasicDescription& input) {
  media::AudioStreamBasicDescription out;
  out.sample_rate = input.sample_rate;
  out.format_id = media::kAudioFormatLinearPCM;
  out.format_flags = media::kAudioFormatFlagIsFloat;
  out.bits_per_channel = 64;
  out.channels_per_frame = input.channels_per_frame;
  out.bytes_per_frame = 8 * input.channels_per_frame;
  out.bytes_per_packet = 8 * input.channels_per_frame;
  out.frames_per_packet = input.frames_per_packet;
  return out;
}

// The captured bytes as a PCM buffer: wrapped without copying when they are one buffer,
// copied otherwise. The wrapped view covers the sample's own frames only: the capture's
// block may be larger, and the converter converts every frame it is given.
media::PcmBufferPtr input_buffer(const media::SampleBufferPtr& sample, const media::AudioFormatPtr& format) {
  const auto frames = static_cast<uint32_t>(sample->num_samples());
  const auto& buffers = sample->audio_buffers();
  if (device::platform_at_least(15)) {
    if (auto list = sample->audio_buffer_list(1, media::kAudioBufferListAssure16ByteAlignment)) {
      auto pcm = media::PcmBuffer::create_no_copy(format, list->buffers, [keep = std::move(list->blocks)] {
        (void)keep;
        log::debug("AVAudioPCMBuffer deallocator");
      });
      if (pcm && pcm->frame_length() == frames) return pcm;
    }
  }
  auto pcm = media::PcmBuffer::create(format, frames);
  if (!pcm || !pcm->set_frame_length(frames) || pcm->buffer_count() != buffers.size()) return nullptr;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (!buffers[i]) return nullptr;
    const std::size_t n = std::min(buffers[i]->size(), pcm->byte_size(i));
    std::copy_n(buffers[i]->data(), n, pcm->mutable_data(i));
  }
  return pcm;
}

}  // namespace

void SampleHandler::setUpAudioFormats(const media::AudioStreamBasicDescription& input) {
  std::lock_guard lock(format_mutex_);
  if (!_inFormat) _inFormat = media::AudioFormat::create(input);
  if (!_outFormat && _inFormat) _outFormat = media::AudioFormat::create(stream_format_for(input));
}

std::optional<media::AudioStreamBasicDescription> SampleHandler::outFormat() const {
  std::lock_guard lock(format_mutex_);
  if (!_outFormat) return std::nullopt;
  return _outFormat->stream_description();
}

void SampleHandler::processAudio(const media::SampleBufferPtr& sample) {
  if (!readAudioSetting()) {
    log::debug("Audio not enabled");
    if (auto socket = audioSocket()) socket->disconnect();
    return;
  }
  auto socket = audioSocket();  // our own reference: the server may release it meanwhile
  if (!socket) {
    log::debug("AudioSocket not ready");
    return;
  }
  media::AudioFormatPtr in_format, out_format;
  {
    std::lock_guard lock(format_mutex_);
    in_format = _inFormat;
    out_format = _outFormat;
  }
  if (!in_format || !out_format) return;

  auto input = input_buffer(sample, in_format);
  if (!input) return;
  auto output = media::PcmBuffer::create(out_format, static_cast<uint32_t>(sample->num_samples()));
  if (!output) return;
  if (!_audioConverter) _audioConverter = media::AudioConverter::create(in_format, out_format);
  if (!_audioConverter || !_audioConverter->convert(*output, *input)) return;

  const uint8_t* bytes = output->data(0);
  auto chunk = foundation::make_data(foundation::Data(bytes, bytes + output->byte_size(0)));
  if (!chunk->empty() && socket->queued_writes() == 0)
    socket->write(chunk, options_.socket_timeout, kTagAudioChunk);
}

}  // namespace pavonar::broadcast

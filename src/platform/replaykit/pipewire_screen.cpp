#include "platform/replaykit/pipewire_screen.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <mutex>

#include "platform/log/log.h"
#include "platform/replaykit/recycler.h"

namespace pavonar::replaykit {
namespace {

bool is_blue_first(spa_video_format format) {
  return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA;
}
bool is_red_first(spa_video_format format) {
  return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// A DMA-BUF the stream did not map itself, mapped for one read.
class MappedDmaBuf {
 public:
  explicit MappedDmaBuf(const spa_data& data) : fd_(int(data.fd)), size_(data.maxsize + data.mapoffset) {
    void* memory = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (memory == MAP_FAILED) return;
    memory_ = static_cast<uint8_t*>(memory);
    dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
    ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
    data_ = memory_ + data.mapoffset;
  }
  ~MappedDmaBuf() {
    if (!memory_) return;
    dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
    ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
    munmap(memory_, size_);
  }
  MappedDmaBuf(const MappedDmaBuf&) = delete;
  MappedDmaBuf& operator=(const MappedDmaBuf&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  int fd_;
  std::size_t size_;
  uint8_t* memory_ = nullptr;
  const uint8_t* data_ = nullptr;
};

}  // namespace

struct PipeWireScreen::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook stream_listener{};

  // Below: written on PipeWire's thread, read by take(), both under the loop's lock.
  spa_video_info_raw format{};
  bool negotiated = false;
  bool started = false;
  std::string failure;
  pw_buffer* newest = nullptr;  // the newest frame not yet taken, held back from the compositor
  bool warned_unmappable = false;

  // The capture thread's pool of pictures.
  int pool_width = 0;
  int pool_height = 0;
  Recycler<media::PixelBuffer> pool{kPoolSize, [this] {
                                      return media::PixelBuffer::create(pool_width, pool_height,
                                                                        media::PixelFormat::bgra);
                                    }};

  void fail(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    pw_thread_loop_signal(loop, false);
  }

  void give_back_newest() {
    if (newest) pw_stream_queue_buffer(stream, newest);
    newest = nullptr;
  }

  ~State() {
    if (loop) pw_thread_loop_lock(loop);
    if (stream) {
      give_back_newest();
      pw_stream_destroy(stream);
    }
    if (core) pw_core_disconnect(core);
    if (loop) {
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }
};

namespace {

using State = PipeWireScreen::State;

void on_core_error(void* data, uint32_t id, int, int result, const char* message) {
  auto* state = static_cast<State*>(data);
  if (id != PW_ID_CORE) return;
  state->fail(log::format("Screen capture stopped: the PipeWire connection of the screen cast "
                          "broke (%s)",
                          message ? message : spa_strerror(result)));
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state now, const char* error) {
  auto* state = static_cast<State*>(data);
  if (now == PW_STREAM_STATE_ERROR)
    state->fail(log::format("Screen capture stopped: the screen cast broke (%s)",
                            error ? error : "no reason given"));
  else if (now == PW_STREAM_STATE_UNCONNECTED && state->started)
    state->fail("Screen capture stopped: the desktop ended the screen cast.");
  else if (now == PW_STREAM_STATE_PAUSED || now == PW_STREAM_STATE_STREAMING)
    state->started = true;
  pw_thread_loop_signal(state->loop, false);
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto* state = static_cast<State*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t media_type = 0;
  uint32_t media_subtype = 0;
  spa_video_info_raw format{};
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
      spa_format_video_raw_parse(param, &format) < 0 ||
      !(is_blue_first(format.format) || is_red_first(format.format)) || format.size.width == 0 ||
      format.size.height == 0) {
    state->fail("Screen capture failed: the screen cast offers no picture format Pavonar reads.");
    return;
  }
  state->give_back_newest();  // a frame of the old format
  state->format = format;
  state->negotiated = true;
  log::nslog("Screen cast format: %ux%u, %s", format.size.width, format.size.height,
             is_blue_first(format.format) ? "BGRx" : "RGBx");

  // Shared memory of any kind; DMA-BUF too, read where it can be mapped.
  uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) |
                               (1 << SPA_DATA_DmaBuf))))};
  pw_stream_update_params(state->stream, params, 1);
  pw_thread_loop_signal(state->loop, false);
}

void on_remove_buffer(void* data, pw_buffer* buffer) {
  auto* state = static_cast<State*>(data);
  if (state->newest == buffer) state->newest = nullptr;
}

bool has_picture(const pw_buffer* buffer) {
  const spa_buffer* b = buffer->buffer;
  return b->n_datas > 0 && b->datas[0].chunk && b->datas[0].chunk->size > 0 &&
         !(b->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
}

// Keeps the newest frame only: the others go back to the compositor at once.
void on_process(void* data) {
  auto* state = static_cast<State*>(data);
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream)) {
    if (!has_picture(buffer)) {
      pw_stream_queue_buffer(state->stream, buffer);
      continue;
    }
    state->give_back_newest();
    state->newest = buffer;
  }
}

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  events.remove_buffer = on_remove_buffer;
  events.process = on_process;
  return events;
}();

}  // namespace

PipeWireScreen::PipeWireScreen(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireScreen::~PipeWireScreen() = default;

std::unique_ptr<PipeWireScreen> PipeWireScreen::connect(int pipewire_fd, uint32_t node_id,
                                                        int max_fps, std::string& error) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });

  auto state = std::make_unique<State>();
  State& s = *state;
  s.loop = pw_thread_loop_new("pavonar-cast", nullptr);
  s.context = s.loop ? pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0) : nullptr;
  if (!s.context || pw_thread_loop_start(s.loop) < 0) {
    close(pipewire_fd);
    error = "Screen capture failed: PipeWire cannot be started in this process.";
    return nullptr;
  }
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect_fd(s.context, pipewire_fd, nullptr, 0);  // owns the fd now
  if (!s.core) {
    pw_thread_loop_unlock(s.loop);
    error = "Screen capture failed: cannot connect to the screen cast's PipeWire server.";
    return nullptr;
  }
  pw_core_add_listener(s.core, &s.core_listener, &kCoreEvents, &s);
  s.stream = pw_stream_new(s.core, "Pavonar screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!s.stream) {
    pw_thread_loop_unlock(s.loop);
    error = "Screen capture failed: cannot make a PipeWire stream for the screen cast.";
    return nullptr;
  }
  pw_stream_add_listener(s.stream, &s.stream_listener, &kStreamEvents, &s);

  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle default_size{1280, 720};
  spa_rectangle min_size{1, 1};
  spa_rectangle max_size{16384, 16384};
  spa_fraction any_rate{0, 1};
  spa_fraction top_rate{uint32_t(max_fps), 1};
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&any_rate), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&top_rate, &any_rate, &top_rate)))};
  const int connected = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, node_id,
      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (connected < 0) {
    pw_thread_loop_unlock(s.loop);
    error = log::format("Screen capture failed: cannot open the screen cast's stream (%s).",
                        spa_strerror(connected));
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kNegotiationTimeout;
  while (!s.negotiated && s.failure.empty() && std::chrono::steady_clock::now() < deadline)
    pw_thread_loop_timed_wait(s.loop, 1);
  const bool negotiated = s.negotiated && s.failure.empty();
  if (!negotiated)
    error = !s.failure.empty() ? s.failure
                               : log::format("Screen capture failed: the screen cast sent no "
                                             "picture format within %lld seconds.",
                                             static_cast<long long>(kNegotiationTimeout.count()));
  pw_thread_loop_unlock(s.loop);
  if (!negotiated) return nullptr;
  return std::unique_ptr<PipeWireScreen>(new PipeWireScreen(std::move(state)));
}

int PipeWireScreen::width() const {
  pw_thread_loop_lock(state_->loop);
  const int width = int(state_->format.size.width);
  pw_thread_loop_unlock(state_->loop);
  return width;
}

int PipeWireScreen::height() const {
  pw_thread_loop_lock(state_->loop);
  const int height = int(state_->format.size.height);
  pw_thread_loop_unlock(state_->loop);
  return height;
}

PipeWireScreen::Take PipeWireScreen::take(media::PixelBufferPtr& picture, std::string& error) {
  State& s = *state_;
  pw_thread_loop_lock(s.loop);
  struct Unlock {
    pw_thread_loop* loop;
    ~Unlock() { pw_thread_loop_unlock(loop); }
  } unlock{s.loop};

  if (!s.failure.empty()) {
    error = s.failure;
    return Take::failed;
  }
  if (!s.newest) return Take::unchanged;

  const int width = int(s.format.size.width);
  const int height = int(s.format.size.height);
  if (width != s.pool_width || height != s.pool_height) {
    s.pool.clear();
    s.pool_width = width;
    s.pool_height = height;
  }
  media::PixelBufferPtr target = s.pool.acquire();
  if (!target) return Take::busy;

  const spa_data& data = s.newest->buffer->datas[0];
  std::unique_ptr<MappedDmaBuf> mapped;
  const uint8_t* memory = static_cast<const uint8_t*>(data.data);
  if (!memory && data.type == SPA_DATA_DmaBuf) {
    mapped = std::make_unique<MappedDmaBuf>(data);
    memory = mapped->data();
  }
  const std::size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
  const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
  const bool fits = stride >= width * 4 &&
                    offset + std::size_t(stride) * std::size_t(height - 1) + std::size_t(width) * 4 <=
                        data.maxsize;
  if (!memory || !fits) {
    // A frame that cannot be read is skipped; the next one may be in readable memory.
    if (!s.warned_unmappable) {
      log::warning("A screen cast frame cannot be read (%s); skipping such frames",
                   memory ? "it is smaller than its size says" : "its memory cannot be mapped");
      s.warned_unmappable = true;
    }
    s.give_back_newest();
    return Take::unchanged;
  }
  const uint8_t* source = memory + offset;
  target->lock_base_address(false);
  if (is_blue_first(s.format.format))
    libyuv::ARGBCopy(source, stride, target->base_address(0), row_stride(*target, 0), width, height);
  else
    libyuv::ABGRToARGB(source, stride, target->base_address(0), row_stride(*target, 0), width,
                       height);
  target->unlock_base_address(false);
  mapped.reset();
  s.give_back_newest();
  picture = std::move(target);
  return Take::captured;
}

}  // namespace pavonar::replaykit

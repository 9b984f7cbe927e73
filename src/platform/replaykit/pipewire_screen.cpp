#include "platform/replaykit/pipewire_screen.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.h"
#include "platform/replaykit/recycler.h"
#include "platform/replaykit/screencast_portal.h"

namespace pavonar::replaykit {
namespace {

bool is_blue_first(spa_video_format format) {
  return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA;
}
bool is_red_first(spa_video_format format) {
  return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}
bool is_readable(spa_video_format format) { return is_blue_first(format) || is_red_first(format); }

// "BGRx", "NV12": PipeWire's own short names, as the desktop's tools show them.
std::string format_name(uint32_t format) {
  const char* name = spa_debug_type_find_short_name(spa_type_video_format, format);
  return name ? name : log::format("format %u", format);
}

std::string format_names(const std::vector<uint32_t>& formats) {
  std::string names;
  for (uint32_t format : formats) names += (names.empty() ? "" : ", ") + format_name(format);
  return names;
}

// What failures say about the formats read here.
constexpr const char* kReadableFormats = "BGRx, BGRA, RGBx or RGBA";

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
  pw_registry* registry = nullptr;
  pw_proxy* node = nullptr;  // the cast's node, bound to read the formats it offers
  spa_hook core_listener{};
  spa_hook stream_listener{};
  spa_hook registry_listener{};
  spa_hook node_listener{};
  uint32_t node_id = SPA_ID_INVALID;
  int max_fps = 30;

  // Below: written on PipeWire's thread, read by take(), both under the loop's lock.
  spa_video_info_raw format{};
  bool negotiated = false;
  bool started = false;
  std::string failure;
  bool ended_by_desktop = false;  // the failure is the desktop's ordinary end of the cast
  pw_buffer* newest = nullptr;  // the newest frame not yet taken, held back from the compositor
  bool warned_unreadable = false;

  // The frame take() copies outside the loop's lock, and whether PipeWire removed its
  // buffer meanwhile (then it is not given back).
  pw_buffer* in_copy = nullptr;
  bool in_copy_removed = false;
  // Whether the copy still reads the buffer: PipeWire's thread waits for its end before it
  // lets a buffer go. Its own lock, never taken before the loop's.
  std::mutex copy_mutex;
  std::condition_variable copy_ended;
  bool copying = false;

  // What the registry told about the node: whether it was listed, and the formats it offers
  // (all of them once `formats_seq` is done).
  bool node_seen = false;
  int formats_seq = -1;
  std::vector<uint32_t> offered_formats;  // in the order offered, each once

  // DMA-BUF that cannot be mapped: the stream is told to take shared memory only, and the
  // desktop has until `shared_memory_deadline` to give new buffers.
  bool shared_memory_only = false;
  bool shared_memory_buffers = false;
  std::chrono::steady_clock::time_point shared_memory_deadline{};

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
  // The desktop ended the cast: not a failure, but capturing is over all the same.
  void finish(std::string reason) {
    if (failure.empty()) ended_by_desktop = true;
    fail(std::move(reason));
  }

  void give_back_newest() {
    if (newest) pw_stream_queue_buffer(stream, newest);
    newest = nullptr;
  }

  // Under the loop's lock: the newest frame becomes the one being copied.
  pw_buffer* take_newest_for_copy() {
    in_copy = std::exchange(newest, nullptr);
    in_copy_removed = false;
    std::lock_guard lock(copy_mutex);
    copying = true;
    return in_copy;
  }
  // Without the loop's lock: the copy no longer reads the frame's memory.
  void copy_done() {
    {
      std::lock_guard lock(copy_mutex);
      copying = false;
    }
    copy_ended.notify_all();
  }
  // Under the loop's lock: the copied frame goes back to the compositor, unless its buffer
  // was removed during the copy.
  void give_back_copied() {
    if (in_copy && !in_copy_removed) pw_stream_queue_buffer(stream, in_copy);
    in_copy = nullptr;
  }
  // On PipeWire's thread, under the loop's lock: a buffer that goes away must not be read
  // any more.
  void forget(pw_buffer* buffer) {
    if (newest == buffer) newest = nullptr;
    if (in_copy != buffer) return;
    in_copy_removed = true;
    std::unique_lock lock(copy_mutex);
    copy_ended.wait(lock, [this] { return !copying; });
  }

  ~State() {
    if (loop) pw_thread_loop_lock(loop);
    // Going away here is no news: nothing is told of it.
    if (stream) spa_hook_remove(&stream_listener);
    if (registry) spa_hook_remove(&registry_listener);
    if (core) spa_hook_remove(&core_listener);
    if (stream) {
      give_back_newest();
      pw_stream_destroy(stream);
    }
    if (node) pw_proxy_destroy(node);
    if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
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

// How long the desktop has to give shared memory in place of DMA-BUF that cannot be mapped.
constexpr std::chrono::seconds kSharedMemoryTimeout{3};

// The formats read here, at any size, at most `max_fps` frames a second.
const spa_pod* enum_format_param(spa_pod_builder& builder, int max_fps) {
  spa_rectangle default_size{1280, 720};
  spa_rectangle min_size{1, 1};
  spa_rectangle max_size{16384, 16384};
  spa_fraction any_rate{0, 1};
  spa_fraction top_rate{uint32_t(max_fps), 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&any_rate), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&top_rate, &any_rate, &top_rate)));
}

// Shared memory of any kind; DMA-BUF too until it proved unmappable.
const spa_pod* buffers_param(spa_pod_builder& builder, bool shared_memory_only) {
  int data_types = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
  if (!shared_memory_only) data_types |= 1 << SPA_DATA_DmaBuf;
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)));
}

std::string dma_buf_only_reason(const char* detail) {
  return log::format("Screen capture failed: the desktop shares the screen only in graphics "
                     "memory (DMA-BUF) that cannot be mapped here, and gives no shared memory "
                     "in its place%s%s%s.",
                     detail ? " (" : "", detail ? detail : "", detail ? ")" : "");
}

// The frames that came in DMA-BUF cannot be mapped: the stream asks for shared memory.
void ask_for_shared_memory(State& state) {
  log::warning("The screen cast's DMA-BUF frames cannot be mapped; asking the desktop for "
               "shared memory instead");
  state.shared_memory_only = true;
  state.shared_memory_deadline = std::chrono::steady_clock::now() + kSharedMemoryTimeout;
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[] = {enum_format_param(builder, state.max_fps),
                             buffers_param(builder, true)};
  pw_stream_update_params(state.stream, params, 2);
}

void check_offered_formats(State& state) {
  const auto& offered = state.offered_formats;
  if (offered.empty() || std::any_of(offered.begin(), offered.end(), [](uint32_t format) {
        return is_readable(spa_video_format(format));
      }))
    return;
  state.fail(log::format("Screen capture failed: the desktop offers the screen only as %s, "
                         "which Pavonar cannot read (it reads %s).",
                         format_names(offered).c_str(), kReadableFormats));
}

void on_core_error(void* data, uint32_t id, int, int result, const char* message) {
  auto* state = static_cast<State*>(data);
  if (id != PW_ID_CORE) return;
  const std::string why = message && *message ? message : spa_strerror(result);
  state->fail(result == -EPIPE
                  ? log::format("Screen capture failed: PipeWire went away during the screen "
                                "cast (%s).",
                                why.c_str())
                  : log::format("Screen capture failed: PipeWire broke off the screen cast (%s).",
                                why.c_str()));
}

void on_core_done(void* data, uint32_t id, int seq) {
  auto* state = static_cast<State*>(data);
  if (id != PW_ID_CORE) return;
  if (seq != state->formats_seq) return;
  check_offered_formats(*state);
  pw_thread_loop_signal(state->loop, false);
}

void on_node_param(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
  auto* state = static_cast<State*>(data);
  uint32_t media_type = 0;
  uint32_t media_subtype = 0;
  if (id != SPA_PARAM_EnumFormat || !param ||
      spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_format);
  if (!prop) return;
  uint32_t count = 0;
  uint32_t choice = 0;
  const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
  if (values->type != SPA_TYPE_Id) return;
  const auto* ids = static_cast<const uint32_t*>(SPA_POD_BODY_CONST(values));
  // An enumeration's first value is its default, listed again among the others.
  for (uint32_t i = 0; i < count; ++i) {
    auto& offered = state->offered_formats;
    if (std::find(offered.begin(), offered.end(), ids[i]) == offered.end()) offered.push_back(ids[i]);
  }
}

const pw_node_events kNodeEvents = [] {
  pw_node_events events{};
  events.version = PW_VERSION_NODE_EVENTS;
  events.param = on_node_param;
  return events;
}();

void on_registry_global(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                        const spa_dict*) {
  auto* state = static_cast<State*>(data);
  if (id != state->node_id || std::string_view(type) != PW_TYPE_INTERFACE_Node) return;
  state->node_seen = true;
  if (state->node) return;
  // The formats the node offers, for a failure that can name them.
  state->node = static_cast<pw_proxy*>(
      pw_registry_bind(state->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (!state->node) return;
  auto* node = reinterpret_cast<pw_node*>(state->node);
  pw_node_add_listener(node, &state->node_listener, &kNodeEvents, state);
  pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
  state->formats_seq = pw_core_sync(state->core, PW_ID_CORE, 0);
}

void on_registry_global_remove(void* data, uint32_t id) {
  auto* state = static_cast<State*>(data);
  if (id == state->node_id && state->node_seen)
    state->finish(sharing_stopped_message());
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = on_registry_global;
  events.global_remove = on_registry_global_remove;
  return events;
}();

void on_state_changed(void* data, pw_stream_state, pw_stream_state now, const char* error) {
  auto* state = static_cast<State*>(data);
  if (now == PW_STREAM_STATE_ERROR) {
    if (state->shared_memory_only && !state->shared_memory_buffers)
      state->fail(dma_buf_only_reason(error));
    else
      state->fail(log::format("Screen capture failed: the screen cast broke (%s).",
                              error ? error : "no reason given"));
  } else if (now == PW_STREAM_STATE_UNCONNECTED && state->started) {
    state->finish(sharing_stopped_message());
  } else if (now == PW_STREAM_STATE_PAUSED || now == PW_STREAM_STATE_STREAMING) {
    state->started = true;
  }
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
      spa_format_video_raw_parse(param, &format) < 0) {
    state->fail("Screen capture failed: the screen cast offers no picture format Pavonar reads.");
    return;
  }
  if (!is_readable(format.format) || format.size.width == 0 || format.size.height == 0) {
    state->fail(log::format("Screen capture failed: the desktop offers the screen as %s %ux%u, "
                            "which Pavonar cannot read (it reads %s).",
                            format_name(format.format).c_str(), format.size.width,
                            format.size.height, kReadableFormats));
    return;
  }
  state->give_back_newest();  // a frame of the old format
  state->format = format;
  state->negotiated = true;
  log::nslog("Screen cast format: %ux%u, %s", format.size.width, format.size.height,
             format_name(format.format).c_str());

  uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[] = {buffers_param(builder, state->shared_memory_only)};
  pw_stream_update_params(state->stream, params, 1);
  pw_thread_loop_signal(state->loop, false);
}

// Once shared memory was asked for, the desktop's new buffers tell whether it listened.
void on_add_buffer(void* data, pw_buffer* buffer) {
  auto* state = static_cast<State*>(data);
  if (!state->shared_memory_only || buffer->buffer->n_datas == 0) return;
  if (buffer->buffer->datas[0].type == SPA_DATA_DmaBuf) {
    state->fail(dma_buf_only_reason(nullptr));
    return;
  }
  if (!state->shared_memory_buffers) log::nslog("The screen cast now comes in shared memory");
  state->shared_memory_buffers = true;
}

void on_remove_buffer(void* data, pw_buffer* buffer) { static_cast<State*>(data)->forget(buffer); }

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
  if (state->newest) pw_thread_loop_signal(state->loop, false);  // for wait_for_frame()
}

enum class Read { copied, unmappable, no_memory, too_small };

// Copies the frame in `buffer` into `target` as BGRA, mapping DMA-BUF for the read.
Read read_frame(const spa_buffer& buffer, const spa_video_info_raw& format, media::PixelBuffer& target) {
  const int width = int(format.size.width);
  const int height = int(format.size.height);
  const spa_data& data = buffer.datas[0];
  std::unique_ptr<MappedDmaBuf> mapped;
  const uint8_t* memory = static_cast<const uint8_t*>(data.data);
  if (!memory && data.type == SPA_DATA_DmaBuf) {
    mapped = std::make_unique<MappedDmaBuf>(data);
    memory = mapped->data();
    if (!memory) return Read::unmappable;
  }
  if (!memory) return Read::no_memory;
  const std::size_t offset = data.chunk->offset % std::max<uint32_t>(data.maxsize, 1);
  const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
  const bool fits = stride >= width * 4 &&
                    offset + std::size_t(stride) * std::size_t(height - 1) + std::size_t(width) * 4 <=
                        data.maxsize;
  if (!fits) return Read::too_small;
  const uint8_t* source = memory + offset;
  target.lock_base_address(false);
  if (is_blue_first(format.format))
    libyuv::ARGBCopy(source, stride, target.base_address(0), row_stride(target, 0), width, height);
  else
    libyuv::ABGRToARGB(source, stride, target.base_address(0), row_stride(target, 0), width, height);
  target.unlock_base_address(false);
  return Read::copied;
}

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = on_core_done;
  events.error = on_core_error;
  return events;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  events.add_buffer = on_add_buffer;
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
  s.node_id = node_id;
  s.max_fps = max_fps;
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
  // The registry says when the node goes (the desktop ended the cast) and what it offers.
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  if (s.registry) pw_registry_add_listener(s.registry, &s.registry_listener, &kRegistryEvents, &s);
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
  const spa_pod* params[] = {enum_format_param(builder, max_fps)};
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
  if (!negotiated && !s.failure.empty()) {
    error = s.failure;
  } else if (!negotiated) {
    error = log::format("Screen capture failed: the screen cast sent no picture format within "
                        "%lld seconds",
                        static_cast<long long>(kNegotiationTimeout.count()));
    error += s.offered_formats.empty()
                 ? "."
                 : log::format(" (the desktop offers %s).", format_names(s.offered_formats).c_str());
  }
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

bool PipeWireScreen::wait_for_frame(std::chrono::steady_clock::time_point until,
                                    const Cancelled& cancelled) {
  State& s = *state_;
  pw_thread_loop_lock(s.loop);
  bool came = false;
  while (true) {
    came = s.newest || !s.failure.empty();
    const auto left = until - std::chrono::steady_clock::now();
    if (came || cancelled() || left <= std::chrono::nanoseconds::zero()) break;
    timespec deadline{};
    pw_thread_loop_get_time(s.loop, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    pw_thread_loop_timed_wait_full(s.loop, &deadline);
  }
  pw_thread_loop_unlock(s.loop);
  return came;
}

void PipeWireScreen::wake() {
  pw_thread_loop_lock(state_->loop);
  pw_thread_loop_signal(state_->loop, false);
  pw_thread_loop_unlock(state_->loop);
}

PipeWireScreen::Take PipeWireScreen::take(media::PixelBufferPtr& picture, std::string& error) {
  State& s = *state_;
  pw_buffer* frame = nullptr;
  spa_video_info_raw format{};
  media::PixelBufferPtr target;
  {
    pw_thread_loop_lock(s.loop);
    struct Unlock {
      pw_thread_loop* loop;
      ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{s.loop};
    if (s.failure.empty() && s.shared_memory_only && !s.shared_memory_buffers &&
        std::chrono::steady_clock::now() >= s.shared_memory_deadline)
      s.fail(dma_buf_only_reason("it did not answer the request for shared memory"));
    if (!s.failure.empty()) {
      error = s.failure;
      return s.ended_by_desktop ? Take::ended : Take::failed;
    }
    if (!s.newest) return Take::unchanged;
    format = s.format;
    if (int(format.size.width) != s.pool_width || int(format.size.height) != s.pool_height) {
      s.pool.clear();
      s.pool_width = int(format.size.width);
      s.pool_height = int(format.size.height);
    }
    target = s.pool.acquire();
    if (!target) return Take::busy;
    frame = s.take_newest_for_copy();
  }

  // PipeWire's thread goes on meanwhile: the copy (and for DMA-BUF its mapping) happens
  // outside the loop's lock.
  const Read read = read_frame(*frame->buffer, format, *target);
  s.copy_done();

  pw_thread_loop_lock(s.loop);
  s.give_back_copied();
  // Frames in DMA-BUF made before shared memory was asked for are dropped meanwhile.
  if (read == Read::unmappable && !s.shared_memory_only) ask_for_shared_memory(s);
  // A frame that cannot be read is skipped; the next one may be in readable memory.
  if ((read == Read::no_memory || read == Read::too_small) && !s.warned_unreadable) {
    log::warning("A screen cast frame cannot be read (%s); skipping such frames",
                 read == Read::too_small ? "it is smaller than its size says"
                                         : "it has no memory to read");
    s.warned_unreadable = true;
  }
  pw_thread_loop_unlock(s.loop);
  if (read != Read::copied) return Take::unchanged;
  picture = std::move(target);
  return Take::captured;
}

}  // namespace pavonar::replaykit

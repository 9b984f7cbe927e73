// A stand-in for a compositor's screen cast: a PipeWire video source node that sends frames
// of one colour, in the formats and buffer kinds it is told, so the screen-cast reader can be
// tested against real PipeWire without a desktop.
//
//   pipewire-producer [--formats BGRx,xRGB,...] [--size WxH] [--colour RRGGBB] [--fps N]
//                     [--on-request] [--buffers memfd|dmabuf|dmabuf-only] [--exit-with PID]
//
// --buffers memfd: frames in shared memory (memfd). dmabuf: DMA-BUF first, shared memory when
// the reader will not take DMA-BUF; dmabuf-only: DMA-BUF or nothing. The DMA-BUF "buffers"
// are descriptors that cannot be mapped (an eventfd), as a GPU's memory often cannot be.
// Formats are offered in the order given; frames are filled for BGRx, BGRA, RGBx, RGBA,
// xRGB, xBGR, ARGB, ABGR (others are sent as they come, grey). --on-request: no frames at a
// steady rate, but one when streaming starts and one on each SIGUSR2 (as a compositor sends a
// screen that changes now and then); --fps is then only the rate it offers.
//
// Status lines on stdout: "producer pid P runtime DIR" at the start, "node N" once the node
// exists, "format NAME WxH", "buffers memfd|dmabuf" for each buffer set, "streaming", and
// "removed at T" (CLOCK_MONOTONIC ns) when the node is taken away. SIGUSR1 destroys the
// stream (its node goes away, as when a desktop ends a cast); SIGTERM or SIGINT, the end of
// the --exit-with process, or the PipeWire server going away ends the program (status 0, or
// 1 when the server went away). A --exit-with process that cannot be watched ends it at once
// with status 1 and "cannot watch process PID (why)"; one already gone, with status 0.

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Buffers { memfd, dmabuf, dmabuf_only };

struct Options {
  std::vector<spa_video_format> formats{SPA_VIDEO_FORMAT_BGRx};
  uint32_t width = 320;
  uint32_t height = 240;
  uint8_t red = 0x20, green = 0x80, blue = 0xe0;
  int fps = 30;
  bool on_request = false;
  Buffers buffers = Buffers::memfd;
  pid_t exit_with = 0;
};

struct Producer {
  Options options;
  pw_main_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook stream_listener{};
  spa_source* timer = nullptr;
  spa_video_info_raw format{};
  uint32_t stride = 0;
  bool node_printed = false;
  bool streaming_printed = false;
  int status = 0;
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "pipewire-producer: %s\nusage: pipewire-producer [--formats BGRx,xRGB,...] "
               "[--size WxH] [--colour RRGGBB] [--fps N] [--on-request] "
               "[--buffers memfd|dmabuf|dmabuf-only] [--exit-with PID]\n",
               problem.c_str());
  std::exit(64);
}

const char* format_name(uint32_t format) {
  const char* name = spa_debug_type_find_short_name(spa_type_video_format, format);
  return name ? name : "?";
}

spa_video_format format_by_name(std::string_view name) {
  for (const spa_type_info* info = spa_type_video_format; info->name; ++info) {
    const char* short_name = spa_debug_type_short_name(info->name);
    if (short_name && name == short_name) return spa_video_format(info->type);
  }
  usage("unknown format '" + std::string(name) + "'");
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--formats") {
      options.formats.clear();
      std::string list = value();
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        options.formats.push_back(format_by_name(std::string_view(list).substr(start, end - start)));
        start = end + 1;
      }
    } else if (arg == "--size") {
      if (std::sscanf(value().c_str(), "%ux%u", &options.width, &options.height) != 2 ||
          options.width == 0 || options.height == 0)
        usage("--size wants WxH");
    } else if (arg == "--colour") {
      unsigned rgb = 0;
      if (std::sscanf(value().c_str(), "%6x", &rgb) != 1) usage("--colour wants RRGGBB");
      options.red = uint8_t(rgb >> 16);
      options.green = uint8_t(rgb >> 8);
      options.blue = uint8_t(rgb);
    } else if (arg == "--fps") {
      options.fps = std::atoi(value().c_str());
      if (options.fps <= 0) usage("--fps wants a positive number");
    } else if (arg == "--on-request") {
      options.on_request = true;
    } else if (arg == "--buffers") {
      const std::string kind = value();
      if (kind == "memfd") options.buffers = Buffers::memfd;
      else if (kind == "dmabuf") options.buffers = Buffers::dmabuf;
      else if (kind == "dmabuf-only") options.buffers = Buffers::dmabuf_only;
      else usage("unknown buffer kind '" + kind + "'");
    } else if (arg == "--exit-with") {
      options.exit_with = pid_t(std::atoi(value().c_str()));
    } else {
      usage("unknown option '" + std::string(arg) + "'");
    }
  }
  return options;
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

// The colour as four bytes in the order the format names them; false for other formats.
bool pixel_bytes(const Producer& p, uint8_t out[4]) {
  const uint8_t r = p.options.red, g = p.options.green, b = p.options.blue;
  switch (p.format.format) {
    case SPA_VIDEO_FORMAT_BGRx: case SPA_VIDEO_FORMAT_BGRA: out[0] = b; out[1] = g; out[2] = r; out[3] = 0xff; return true;
    case SPA_VIDEO_FORMAT_RGBx: case SPA_VIDEO_FORMAT_RGBA: out[0] = r; out[1] = g; out[2] = b; out[3] = 0xff; return true;
    case SPA_VIDEO_FORMAT_xRGB: case SPA_VIDEO_FORMAT_ARGB: out[0] = 0xff; out[1] = r; out[2] = g; out[3] = b; return true;
    case SPA_VIDEO_FORMAT_xBGR: case SPA_VIDEO_FORMAT_ABGR: out[0] = 0xff; out[1] = b; out[2] = g; out[3] = r; return true;
    default: return false;
  }
}

void fill(const Producer& p, uint8_t* memory, uint32_t size) {
  uint8_t pixel[4];
  if (!pixel_bytes(p, pixel)) {
    std::memset(memory, 0x80, size);
    return;
  }
  for (uint32_t y = 0; y < p.format.size.height; ++y) {
    uint8_t* row = memory + std::size_t(y) * p.stride;
    for (uint32_t x = 0; x < p.format.size.width; ++x) std::memcpy(row + 4 * x, pixel, 4);
  }
}

uint32_t frame_size(const Producer& p) {
  if (p.format.format == SPA_VIDEO_FORMAT_NV12 || p.format.format == SPA_VIDEO_FORMAT_I420)
    return p.stride * p.format.size.height * 3 / 2;
  return p.stride * p.format.size.height;
}

void on_process(void* data) {
  auto* p = static_cast<Producer*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(p->stream);
  if (!buffer) return;
  spa_data& d = buffer->buffer->datas[0];
  if (d.data) fill(*p, static_cast<uint8_t*>(d.data), d.maxsize);
  d.chunk->offset = 0;
  d.chunk->stride = int32_t(p->stride);
  d.chunk->size = frame_size(*p);
  d.chunk->flags = 0;
  pw_stream_queue_buffer(p->stream, buffer);
}

void on_timeout(void* data, uint64_t) {
  auto* p = static_cast<Producer*>(data);
  if (p->stream) pw_stream_trigger_process(p->stream);
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state now, const char* error) {
  auto* p = static_cast<Producer*>(data);
  if (!p->node_printed && pw_stream_get_node_id(p->stream) != SPA_ID_INVALID) {
    say("node %u", pw_stream_get_node_id(p->stream));
    p->node_printed = true;
  }
  if (now == PW_STREAM_STATE_ERROR) say("stream error %s", error ? error : "");
  const bool streaming = now == PW_STREAM_STATE_STREAMING;
  if (streaming && !p->streaming_printed) say("streaming");
  if (streaming && !p->streaming_printed && p->options.on_request)
    pw_stream_trigger_process(p->stream);
  p->streaming_printed = streaming;
  if (p->options.on_request) return;
  const long long period_ns = 1'000'000'000LL / p->options.fps;
  timespec interval{time_t(period_ns / 1'000'000'000), long(period_ns % 1'000'000'000)};
  pw_loop_update_timer(pw_main_loop_get_loop(p->loop), p->timer, streaming ? &interval : nullptr,
                       streaming ? &interval : nullptr, false);
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto* p = static_cast<Producer*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  if (spa_format_video_raw_parse(param, &p->format) < 0) return;
  const bool planar = p->format.format == SPA_VIDEO_FORMAT_NV12 || p->format.format == SPA_VIDEO_FORMAT_I420;
  p->stride = planar ? p->format.size.width : p->format.size.width * 4;
  say("format %s %ux%u", format_name(p->format.format), p->format.size.width, p->format.size.height);

  int data_types = 1 << SPA_DATA_MemFd;
  if (p->options.buffers == Buffers::dmabuf) data_types |= 1 << SPA_DATA_DmaBuf;
  if (p->options.buffers == Buffers::dmabuf_only) data_types = 1 << SPA_DATA_DmaBuf;
  uint8_t storage[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(frame_size(*p))), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(int(p->stride)), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)))};
  pw_stream_update_params(p->stream, params, 1);
}

// The stream leaves the memory to us: DMA-BUF when both sides take it, else a memfd.
void on_add_buffer(void* data, pw_buffer* buffer) {
  auto* p = static_cast<Producer*>(data);
  spa_data& d = buffer->buffer->datas[0];
  const uint32_t size = frame_size(*p);
  if (d.type & (1u << SPA_DATA_DmaBuf)) {
    d.type = SPA_DATA_DmaBuf;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = eventfd(0, EFD_CLOEXEC);  // passes over the socket, cannot be mapped
    d.mapoffset = 0;
    d.maxsize = size;
    d.data = nullptr;
    say("buffers dmabuf");
    return;
  }
  d.type = SPA_DATA_MemFd;
  d.flags = SPA_DATA_FLAG_READWRITE;
  const int fd = memfd_create("pipewire-producer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, size) < 0) {
    say("cannot make shared memory");
    return;
  }
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = size;
  d.data = memory == MAP_FAILED ? nullptr : memory;
  say("buffers memfd");
}

void on_remove_buffer(void*, pw_buffer* buffer) {
  spa_data& d = buffer->buffer->datas[0];
  if (d.type == SPA_DATA_MemFd && d.data) munmap(d.data, d.maxsize);
  if (d.fd >= 0) close(int(d.fd));
  d.fd = -1;
  d.data = nullptr;
}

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

void on_core_error(void* data, uint32_t id, int, int result, const char* message) {
  auto* p = static_cast<Producer*>(data);
  if (id != PW_ID_CORE) return;
  say("server error %s (%d)", message ? message : "", result);
  p->status = 1;
  pw_main_loop_quit(p->loop);
}

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}();

void on_remove(void* data, int) {
  auto* p = static_cast<Producer*>(data);
  if (!p->stream) return;
  pw_stream_destroy(p->stream);
  p->stream = nullptr;
  pw_loop_update_timer(pw_main_loop_get_loop(p->loop), p->timer, nullptr, nullptr, false);
  say("removed at %llu", static_cast<unsigned long long>(monotonic_ns()));
}

void on_request(void* data, int) {
  auto* p = static_cast<Producer*>(data);
  if (p->stream) pw_stream_trigger_process(p->stream);
}

void on_quit(void* data, int) { pw_main_loop_quit(static_cast<Producer*>(data)->loop); }

void on_watched_exit(void* data, int, uint32_t) { on_quit(data, 0); }

void connect_stream(Producer& p) {
  p.stream = pw_stream_new(p.core, "pipewire-producer",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Stream/Output/Video",
                                             PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  pw_stream_add_listener(p.stream, &p.stream_listener, &kStreamEvents, &p);

  uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_pod_frame object{};
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_frame choice{};
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&builder, p.options.formats.front());  // the preferred one
  for (spa_video_format format : p.options.formats) spa_pod_builder_id(&builder, format);
  spa_pod_builder_pop(&builder, &choice);
  const spa_rectangle size{p.options.width, p.options.height};
  const spa_fraction variable{0, 1};
  const spa_fraction slowest{1, 1};
  const spa_fraction top{uint32_t(p.options.fps), 1};
  spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
                      SPA_FORMAT_VIDEO_maxFramerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&top, &slowest, &top), 0);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object))};
  pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params, 1);
}

}  // namespace

int main(int argc, char** argv) {
  Producer p;
  p.options = parse(argc, argv);
  pw_init(&argc, &argv);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  say("producer pid %d runtime %s", int(getpid()), runtime ? runtime : "");

  // The process to watch is opened before the loop, so that leaving early leaves nothing open.
  int pidfd = -1;
  if (p.options.exit_with > 0) {
    pidfd = int(syscall(SYS_pidfd_open, p.options.exit_with, 0));
    if (pidfd < 0 && errno == ESRCH) return 0;  // already gone
    if (pidfd < 0) {
      say("cannot watch process %d (%s)", int(p.options.exit_with), std::strerror(errno));
      return 1;
    }
  }

  p.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(p.loop);
  pw_loop_add_signal(loop, SIGINT, on_quit, &p);
  pw_loop_add_signal(loop, SIGTERM, on_quit, &p);
  pw_loop_add_signal(loop, SIGUSR1, on_remove, &p);
  if (p.options.on_request) pw_loop_add_signal(loop, SIGUSR2, on_request, &p);
  if (pidfd >= 0) pw_loop_add_io(loop, pidfd, SPA_IO_IN, true, on_watched_exit, &p);
  p.timer = pw_loop_add_timer(loop, on_timeout, &p);
  p.context = pw_context_new(loop, nullptr, 0);
  p.core = pw_context_connect(p.context, nullptr, 0);
  if (!p.core) {
    say("server error cannot connect");
    return 1;
  }
  pw_core_add_listener(p.core, &p.core_listener, &kCoreEvents, &p);
  connect_stream(p);
  pw_main_loop_run(p.loop);
  if (p.stream) pw_stream_destroy(p.stream);
  pw_core_disconnect(p.core);
  pw_context_destroy(p.context);
  pw_main_loop_destroy(p.loop);
  pw_deinit();
  return p.status;
}

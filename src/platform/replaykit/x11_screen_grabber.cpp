#include "platform/replaykit/x11_screen_grabber.h"

#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/log/log.h"
#include "platform/media/sole_reference.h"

namespace pavonar::replaykit {

namespace {
// Screens are re-measured about once every 30 pictures, besides the root window's own
// resize events, to follow a screen that grew (a smaller one already makes a grab fail).
constexpr int kGrabsPerSizeCheck = 30;

// Rows [top, bottom) of the screen; empty when top >= bottom.
struct Rows {
  int top = 0;
  int bottom = 0;
  bool empty() const { return top >= bottom; }
  void add(Rows other) {
    if (other.empty()) return;
    if (empty()) {
      *this = other;
      return;
    }
    top = std::min(top, other.top);
    bottom = std::max(bottom, other.bottom);
  }
};

enum class Wait { answered, lost, timed_out, cancelled };

// Waits for the reply (or error) to request `sequence`, at most kAnswerTimeout and only
// while `cancelled` says nothing: xcb's own waits have no bound, and a stopped server would
// hold the capture thread for ever.
Wait wait_for_reply(xcb_connection_t* connection, unsigned sequence, void** reply,
                    xcb_generic_error_t** error, const X11ScreenGrabber::Cancelled& cancelled) {
  *reply = nullptr;
  *error = nullptr;
  if (xcb_flush(connection) <= 0) return Wait::lost;
  const auto deadline = std::chrono::steady_clock::now() + X11ScreenGrabber::kAnswerTimeout;
  while (true) {
    if (xcb_poll_for_reply(connection, sequence, reply, error)) return Wait::answered;
    if (xcb_connection_has_error(connection)) return Wait::lost;
    if (cancelled && cancelled()) return Wait::cancelled;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::timed_out;
    // Short slices, so that a cancellation is seen soon; data wakes the poll at once.
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

// Once the server has filled a whole segment, its pages exist: mapping them all in one call
// spares the scaler a page fault for each 4 KB it reads the first time. Under some
// hypervisors the first read of each page through a new mapping stays slow even so (45 ms
// for 33 MB on a test machine): one read of each page here, before the picture is handed
// out, keeps that out of the first frames that reach a receiver. A first frame that slow
// would still hold its segment at the next tick and make the grabber fill the other one
// too, which costs as much again and keeps both segments' pages resident.
void map_pages(media::Surface& surface) {
  madvise(surface.data(), surface.size(), MADV_POPULATE_READ);
  static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  volatile uint8_t sink = 0;
  for (std::size_t at = 0; at < surface.size(); at += page) sink = sink + surface.data()[at];
}

}  // namespace

struct X11ScreenGrabber::State {
  // One shared-memory segment of the pool and the picture that wraps it.
  struct Segment {
    xcb_shm_seg_t id = 0;
    media::PixelBufferPtr picture;
    Rows stale;  // rows that changed on screen since the segment was last filled
    bool mapped = false;  // our page tables cover the whole segment
  };

  std::string display;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  int width = 0;
  int height = 0;
  int grabs_since_size_check = 0;
  std::vector<Segment> pool;
  xcb_damage_damage_t damage = 0;
  uint8_t damage_event = 0;  // the Damage extension's first event code
  Rows changed;              // rows damaged since the last picture
  bool resize_seen = false;  // the root window reported another size
  bool owed = false;         // a picture is due even when nothing changed
  // The running grab's way to give up a wait (none while opening).
  X11ScreenGrabber::Cancelled cancelled;
  // How the last wait for the display ended.
  Wait last_wait = Wait::answered;

  ~State() {
    detach_all();
    if (connection) xcb_disconnect(connection);
  }

  std::string reason(const char* what) const {
    return log::format("Screen capture failed: %s %s", what, display.c_str());
  }

  // Waits for the answer to a request made for its side effect: the server handles requests
  // in order, so once a later request is answered, the earlier one has been done.
  bool round_trip() {
    void* focus = nullptr;
    xcb_generic_error_t* error = nullptr;
    last_wait = wait_for_reply(connection, xcb_get_input_focus(connection).sequence, &focus,
                               &error, cancelled);
    std::free(focus);
    std::free(error);
    return last_wait == Wait::answered;
  }

  // A segment for the current size, marked for removal at once so that it goes away with the
  // last process that has it attached, even after a crash. The picture over it detaches our
  // side when its last holder lets go, which may be after the server's side is gone.
  bool attach_one() {
    const std::size_t row_bytes = std::size_t(width) * 4;
    const std::size_t bytes = row_bytes * std::size_t(height);
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    auto surface = std::make_shared<media::Surface>(static_cast<uint8_t*>(address), bytes,
                                                    [address] { shmdt(address); });
    media::Attributes attributes = media::Attributes::object();
    attributes[media::kAttrBytesPerRowAlignment] = 4;
    auto picture = media::PixelBuffer::create_with_surface(std::move(surface), width, height,
                                                           media::PixelFormat::bgra, attributes);
    if (!picture || picture->bytes_per_row(0) != row_bytes) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    Segment segment;
    segment.id = xcb_generate_id(connection);
    auto attached = xcb_shm_attach_checked(connection, segment.id, uint32_t(id), 0);
    // A round trip after the attach tells whether it failed, within a bounded wait.
    const bool answered = round_trip();
    xcb_generic_error_t* error = nullptr;
    void* none = nullptr;
    if (answered) xcb_poll_for_reply(connection, attached.sequence, &none, &error);
    shmctl(id, IPC_RMID, nullptr);
    if (!answered || error) {
      std::free(error);
      return false;
    }
    segment.picture = std::move(picture);
    segment.stale = {0, height};
    pool.push_back(std::move(segment));
    return true;
  }

  bool attach() {
    for (std::size_t i = 0; i < kPoolSize; ++i)
      if (!attach_one()) return false;
    changed = {0, height};
    return true;
  }

  // The server forgets the segments; pictures still held downstream keep their memory.
  void detach_all() {
    if (!connection) return;
    for (auto& segment : pool) xcb_shm_detach(connection, segment.id);
    if (!pool.empty()) xcb_flush(connection);
    pool.clear();
  }

  bool watch_damage() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present) return false;
    // Damage needs its version (and that of XFixes, which it builds on) asked first.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    last_wait = wait_for_reply(connection, xcb_xfixes_query_version(connection, 5, 0).sequence,
                               &reply, &error, cancelled);
    std::free(reply);
    std::free(error);
    if (last_wait != Wait::answered) return false;
    last_wait = wait_for_reply(connection, xcb_damage_query_version(connection, 1, 1).sequence,
                               &reply, &error, cancelled);
    const bool known = reply != nullptr;
    std::free(reply);
    std::free(error);
    if (last_wait != Wait::answered || !known) return false;
    damage_event = extension->first_event;
    damage = xcb_generate_id(connection);
    // A bounding box is enough: rows are read whole, and the server sends an event only when
    // the box grows, however much is drawn.
    xcb_damage_create(connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &structure);
    return round_trip();
  }

  // Takes in what the server reported since the last look: damaged rows and resizes.
  void read_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == uint8_t(damage_event + XCB_DAMAGE_NOTIFY)) {
        auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        const int top = std::clamp(int(notify->area.y), 0, height);
        const int bottom = std::clamp(int(notify->area.y) + int(notify->area.height), 0, height);
        changed.add({top, bottom});
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == root &&
            (configure->width != width || configure->height != height))
          resize_seen = true;
      }
      std::free(event);
    }
  }

  // True when the root window's size differs from the one the segments were made for.
  bool size_changed() {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    last_wait = wait_for_reply(connection, xcb_get_geometry(connection, root).sequence, &reply,
                               &error, cancelled);
    std::free(error);
    auto* geometry = static_cast<xcb_get_geometry_reply_t*>(reply);
    if (!geometry) return false;
    bool changed_size = geometry->width != width || geometry->height != height;
    width = geometry->width;
    height = geometry->height;
    std::free(geometry);
    return changed_size;
  }

  Segment* free_segment() {
    for (auto& segment : pool)
      if (media::is_sole_reference(segment.picture)) return &segment;
    return nullptr;
  }
};

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11ScreenGrabber::~X11ScreenGrabber() = default;

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const std::string& display,
                                                         std::string& error) {
  if (display.empty()) {
    error = "Screen capture failed: no display to capture (DISPLAY is not set)";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->display = display;
  int screen_number = 0;
  // xcb writes to the display's socket with plain writev: a display that goes away would
  // raise SIGPIPE and end the whole process instead of this capture.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  state->connection = xcb_connect(display.c_str(), &screen_number);
  if (xcb_connection_has_error(state->connection)) {
    error = state->reason("cannot open display");
    return nullptr;
  }
  const xcb_setup_t* setup = xcb_get_setup(state->connection);
  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    error = state->reason("no such screen on display");
    return nullptr;
  }
  const xcb_screen_t* screen = screens.data;
  state->root = screen->root;
  state->width = screen->width_in_pixels;
  state->height = screen->height_in_pixels;

  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(state->connection, &xcb_shm_id);
  if (!shm || !shm->present) {
    error = state->reason("no shared-memory extension (MIT-SHM) on display");
    return nullptr;
  }
  // Z-pixmap images of 32 bits per pixel are B, G, R, X bytes on a little-endian client.
  int bits_per_pixel = 0;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats))
    if (formats.data->depth == screen->root_depth) bits_per_pixel = formats.data->bits_per_pixel;
  if (bits_per_pixel != 32 || screen->root_depth < 24) {
    error = log::format(
        "Screen capture failed: display %s has a %d-bit screen; only 24 and 32 bits are supported",
        display.c_str(), int(screen->root_depth));
    return nullptr;
  }
  if (!state->watch_damage()) {
    error = state->last_wait == Wait::answered
                ? state->reason("no damage extension (DAMAGE) on display")
                : state->reason("no answer about the damage extension from display");
    return nullptr;
  }
  if (!state->attach()) {
    error = state->reason("cannot share memory with display");
    return nullptr;
  }
  return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(state)));
}

void X11ScreenGrabber::owe_picture() { state_->owed = true; }

bool X11ScreenGrabber::wait_for_change(std::chrono::steady_clock::time_point until,
                                       const Cancelled& cancelled) {
  State& s = *state_;
  while (true) {
    s.read_events();
    if (!s.changed.empty() || s.resize_seen || xcb_connection_has_error(s.connection)) return true;
    if (cancelled && cancelled()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Events wake the poll at once; short slices, so that a cancellation is seen soon.
    pollfd readable{xcb_get_file_descriptor(s.connection), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

int X11ScreenGrabber::width() const { return state_->width; }
int X11ScreenGrabber::height() const { return state_->height; }

X11ScreenGrabber::Grab X11ScreenGrabber::grab(media::PixelBufferPtr& picture, std::string& error,
                                              const Cancelled& cancelled) {
  State& s = *state_;
  s.cancelled = cancelled;
  picture.reset();
  // A wait that did not end with an answer decides the outcome.
  auto unanswered = [&]() -> std::optional<Grab> {
    switch (s.last_wait) {
      case Wait::answered: return std::nullopt;
      case Wait::cancelled: return Grab::cancelled;
      case Wait::timed_out:
        error = log::format("Screen capture failed: display %s did not answer within %lld seconds",
                            s.display.c_str(), static_cast<long long>(kAnswerTimeout.count()));
        return Grab::failed;
      case Wait::lost: error = s.reason("lost the connection to display"); return Grab::failed;
    }
    return std::nullopt;
  };
  auto lost = [&] {
    error = s.reason("lost the connection to display");
    return Grab::failed;
  };
  auto resize = [&] {
    s.detach_all();
    s.resize_seen = false;
    if (s.attach()) return Grab::resized;
    if (auto outcome = unanswered()) return *outcome;
    error = s.reason("cannot share memory with display");
    return Grab::failed;
  };

  s.read_events();
  if (xcb_connection_has_error(s.connection)) return lost();
  if (s.resize_seen) {
    s.size_changed();
    if (auto outcome = unanswered()) return *outcome;
    return resize();
  }
  if (s.changed.empty() && !s.owed) return Grab::unchanged;
  State::Segment* segment = s.free_segment();
  if (!segment) return Grab::busy;
  if (++s.grabs_since_size_check >= kGrabsPerSizeCheck) {
    s.grabs_since_size_check = 0;
    bool changed = s.size_changed();
    if (auto outcome = unanswered()) return *outcome;
    if (changed) return resize();
  }

  // The damage is cleared before the pixels are read: what is drawn from now on is
  // reported again, so nothing drawn while the rows are read goes unnoticed.
  if (!s.changed.empty()) {
    xcb_damage_subtract(s.connection, s.damage, XCB_NONE, XCB_NONE);
    for (auto& other : s.pool) other.stale.add(s.changed);
    s.changed = {};
  }
  // A segment that is up to date (the picture that was just dropped) goes out again as it is.
  const Rows rows = segment->stale;
  if (!rows.empty()) {
    const std::size_t row_bytes = std::size_t(s.width) * 4;
    void* answer = nullptr;
    xcb_generic_error_t* x_error = nullptr;
    s.last_wait = wait_for_reply(
        s.connection,
        xcb_shm_get_image(s.connection, s.root, 0, int16_t(rows.top), uint16_t(s.width),
                          uint16_t(rows.bottom - rows.top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment->id, uint32_t(row_bytes * std::size_t(rows.top)))
            .sequence,
        &answer, &x_error, cancelled);
    if (auto outcome = unanswered()) {
      std::free(x_error);
      return *outcome;
    }
    auto* reply = static_cast<xcb_shm_get_image_reply_t*>(answer);
    if (!reply) {
      int code = x_error ? x_error->error_code : 0;
      std::free(x_error);
      if (xcb_connection_has_error(s.connection)) return lost();
      // A screen that shrank makes the request fail: measure again.
      bool changed = s.size_changed();
      if (auto outcome = unanswered()) return *outcome;
      if (changed) return resize();
      error = log::format(
          "Screen capture failed: display %s refused to hand over the screen (X error %d)",
          s.display.c_str(), code);
      return Grab::failed;
    }
    std::free(reply);
    if (!segment->mapped) {
      map_pages(*segment->picture->surface());
      segment->mapped = true;
    }
  }
  segment->stale = {};
  s.owed = false;
  picture = segment->picture;
  return Grab::captured;
}

}  // namespace pavonar::replaykit

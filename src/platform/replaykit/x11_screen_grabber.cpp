#include "platform/replaykit/x11_screen_grabber.h"

#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/log/log.h"

namespace pavonar::replaykit {

namespace {
// Screens are re-measured about once a second at 30 frames per second, to follow a screen
// that grew (a smaller one already makes the next grab fail).
constexpr int kGrabsPerSizeCheck = 30;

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

}  // namespace

struct X11ScreenGrabber::State {
  std::string display;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  int width = 0;
  int height = 0;
  int grabs_since_size_check = 0;
  xcb_shm_seg_t segment = 0;
  uint8_t* memory = nullptr;
  // The running grab's way to give up a wait (none while opening).
  X11ScreenGrabber::Cancelled cancelled;
  // How the last wait for the display ended.
  Wait last_wait = Wait::answered;

  ~State() {
    detach();
    if (connection) xcb_disconnect(connection);
  }

  std::string reason(const char* what) const {
    return log::format("Screen capture failed: %s %s", what, display.c_str());
  }

  // A segment for the current size, marked for removal at once so that it goes away with the
  // last process that has it attached, even after a crash.
  bool attach() {
    std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    xcb_shm_seg_t seg = xcb_generate_id(connection);
    auto attached = xcb_shm_attach_checked(connection, seg, uint32_t(id), 0);
    // A round trip after the attach tells whether it failed, within a bounded wait.
    void* focus = nullptr;
    xcb_generic_error_t* error = nullptr;
    Wait waited = wait_for_reply(connection, xcb_get_input_focus(connection).sequence, &focus,
                                 &error, cancelled);
    last_wait = waited;
    std::free(focus);
    std::free(error);
    error = nullptr;
    void* none = nullptr;
    if (waited == Wait::answered) xcb_poll_for_reply(connection, attached.sequence, &none, &error);
    shmctl(id, IPC_RMID, nullptr);
    if (waited != Wait::answered || error) {
      std::free(error);
      shmdt(address);
      return false;
    }
    segment = seg;
    memory = static_cast<uint8_t*>(address);
    return true;
  }

  void detach() {
    if (!memory) return;
    xcb_shm_detach(connection, segment);
    xcb_flush(connection);
    shmdt(memory);
    memory = nullptr;
  }

  // True when the root window's size differs from the one the segment was made for.
  bool size_changed() {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    last_wait = wait_for_reply(connection, xcb_get_geometry(connection, root).sequence, &reply,
                               &error, cancelled);
    std::free(error);
    auto* geometry = static_cast<xcb_get_geometry_reply_t*>(reply);
    if (!geometry) return false;
    bool changed = geometry->width != width || geometry->height != height;
    width = geometry->width;
    height = geometry->height;
    std::free(geometry);
    return changed;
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
  if (!state->attach()) {
    error = state->reason("cannot share memory with display");
    return nullptr;
  }
  return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(state)));
}

int X11ScreenGrabber::width() const { return state_->width; }
int X11ScreenGrabber::height() const { return state_->height; }

X11ScreenGrabber::Grab X11ScreenGrabber::grab(media::PixelBuffer& target, std::string& error,
                                              const Cancelled& cancelled) {
  State& s = *state_;
  s.cancelled = cancelled;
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
    s.detach();
    if (s.attach()) return Grab::resized;
    if (auto outcome = unanswered()) return *outcome;
    error = s.reason("cannot share memory with display");
    return Grab::failed;
  };
  if (target.width() != s.width || target.height() != s.height ||
      target.format() != media::PixelFormat::bgra)
    return Grab::resized;
  if (++s.grabs_since_size_check >= kGrabsPerSizeCheck) {
    s.grabs_since_size_check = 0;
    bool changed = s.size_changed();
    if (auto outcome = unanswered()) return *outcome;
    if (changed) return resize();
    if (xcb_connection_has_error(s.connection)) return lost();
  }

  void* answer = nullptr;
  xcb_generic_error_t* x_error = nullptr;
  s.last_wait = wait_for_reply(
      s.connection,
      xcb_shm_get_image(s.connection, s.root, 0, 0, uint16_t(s.width), uint16_t(s.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, s.segment, 0)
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

  // Rows of the segment are tightly packed; the X byte is set opaque on the way.
  const std::size_t row_bytes = std::size_t(s.width) * 4;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* from = s.memory + std::size_t(y) * row_bytes;
    uint8_t* to = target.base_address(0) + std::size_t(y) * target.bytes_per_row(0);
    for (std::size_t x = 0; x < row_bytes; x += 4) {
      uint32_t pixel;
      std::memcpy(&pixel, from + x, 4);
      pixel |= 0xFF000000u;
      std::memcpy(to + x, &pixel, 4);
    }
  }
  return Grab::captured;
}

}  // namespace pavonar::replaykit

#include "platform/replaykit/x11_screen_grabber.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/log/log.h"

namespace pavonar::replaykit {

namespace {
// Screens are re-measured about once a second at 30 frames per second, to follow a screen
// that grew (a smaller one already makes the next grab fail).
constexpr int kGrabsPerSizeCheck = 30;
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
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_shm_attach_checked(connection, seg, uint32_t(id), 0));
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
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
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr);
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

X11ScreenGrabber::Grab X11ScreenGrabber::grab(media::PixelBuffer& target, std::string& error) {
  State& s = *state_;
  auto lost = [&] {
    error = s.reason("lost the connection to display");
    return Grab::failed;
  };
  auto resize = [&] {
    s.detach();
    if (s.attach()) return Grab::resized;
    error = s.reason("cannot share memory with display");
    return Grab::failed;
  };
  if (target.width() != s.width || target.height() != s.height ||
      target.format() != media::PixelFormat::bgra)
    return Grab::resized;
  if (++s.grabs_since_size_check >= kGrabsPerSizeCheck) {
    s.grabs_since_size_check = 0;
    if (s.size_changed()) return resize();
    if (xcb_connection_has_error(s.connection)) return lost();
  }

  xcb_generic_error_t* x_error = nullptr;
  auto* reply = xcb_shm_get_image_reply(
      s.connection,
      xcb_shm_get_image(s.connection, s.root, 0, 0, uint16_t(s.width), uint16_t(s.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, s.segment, 0),
      &x_error);
  if (!reply) {
    int code = x_error ? x_error->error_code : 0;
    std::free(x_error);
    if (xcb_connection_has_error(s.connection)) return lost();
    // A screen that shrank makes the request fail: measure again.
    if (s.size_changed()) return resize();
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

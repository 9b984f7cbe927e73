#pragma once
// Paints rectangles straight onto the root window of an X display, as any program's drawing
// damages the screen. Header-only; the test links xcb.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace pavonar::test {

class XPainter {
 public:
  explicit XPainter(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);
  }
  ~XPainter() { xcb_disconnect(connection_); }
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  bool connected() const { return !xcb_connection_has_error(connection_); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Fills the rectangle with 0xRRGGBB and waits until the server drew it.
  void fill(uint32_t rgb, int x, int y, int width, int height) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &r);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  // Full-width rows [top, top + rows).
  void fill_rows(uint32_t rgb, int top, int rows) { fill(rgb, 0, top, width_, rows); }
  void fill_screen(uint32_t rgb) { fill(rgb, 0, 0, width_, height_); }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 0;
  int height_ = 0;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace pavonar::test

// Desktop-like content on an X display for the capture benchmark: a window over the whole
// screen with a coloured desktop, panels and lines of "text" blocks. With "moving" a document
// panel scrolls and a window slides across the screen at 30 frames a second; with "small"
// only a clock-sized box changes, 30 times a second; with "blink" the same box changes twice
// a second (a caret, a clock); with "still" the picture is drawn once; with "paint" each line
// "RRGGBB X Y W H" on standard input fills that rectangle, and "ok" says it is on the screen.
// Usage: x11-scene moving|small|blink|still|paint   (DISPLAY names the display; runs until
// killed, or until its input ends with "paint")

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <thread>

namespace {

struct Scene {
  xcb_connection_t* connection;
  xcb_window_t window;
  xcb_gcontext_t gc;
  int width;
  int height;

  void fill(uint32_t colour, int x, int y, int w, int h) {
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
    xcb_poly_fill_rectangle(connection, window, gc, 1, &r);
  }

  // A line of word-like blocks, different for each `seed`.
  void text_line(int x, int y, int w, uint32_t seed, uint32_t colour) {
    const int glyph = height / 90 > 4 ? height / 90 : 4;
    int at = x;
    uint32_t state = seed * 2654435761u + 1;
    while (at < x + w - 4 * glyph) {
      state = state * 1103515245u + 12345u;
      int word = int(2 + (state >> 16) % 9) * glyph * 6 / 10;
      if (at + word > x + w) break;
      fill(colour, at, y, word, glyph);
      at += word + glyph;
    }
  }

  void desktop() {
    fill(0x2d4f6c, 0, 0, width, height);
    for (int i = 0; i < 8; ++i)
      fill(0x30506a + uint32_t(i) * 0x040302, 0, height * i / 8, width, height / 16);
    fill(0x202428, 0, height - height / 24, width, height / 24);  // task bar
    for (int i = 0; i < 10; ++i)
      fill(0x6688aa + uint32_t(i) * 0x101010, width / 60 + i * width / 30, height - height / 28,
           width / 40, height / 40);
    fill(0xf0f0f0, width / 20, height / 12, width / 2, height * 3 / 4);  // document window
    fill(0x3c3f44, width / 20, height / 12, width / 2, height / 30);
    for (int line = 0; line < 40; ++line)
      text_line(width / 20 + 10, height / 12 + height / 30 + 10 + line * height / 60, width / 2 - 20,
                uint32_t(line), 0x202020);
  }

  // The document scrolls up by a few lines' worth and a new line appears at the bottom.
  void scroll(int frame) {
    const int x = width / 20, y = height / 12 + height / 30, w = width / 2, h = height * 3 / 4 - height / 30;
    const int step = height / 120 > 1 ? height / 120 : 1;
    xcb_copy_area(connection, window, window, gc, int16_t(x), int16_t(y + step), int16_t(x),
                  int16_t(y), uint16_t(w), uint16_t(h - step));
    fill(0xf0f0f0, x, y + h - step, w, step);
    if (frame % 4 == 0) text_line(x + 10, y + h - step, w - 20, uint32_t(frame), 0x202020);
  }

  // A second window slides from left to right over the desktop.
  void slide(int frame) {
    const int w = width / 4, h = height / 3, y = height / 2;
    const int span = width - w;
    const int x = (frame * (width / 300 + 1)) % span;
    const int previous = ((frame - 1) * (width / 300 + 1)) % span;
    if (frame > 0) fill(0x2d4f6c, previous, y, w, h);  // what the window uncovers
    fill(0xd8dde3, x, y, w, h);
    fill(0x5a6e8c, x, y, w, height / 30);
    for (int line = 0; line < 6; ++line)
      text_line(x + 8, y + height / 30 + 8 + line * height / 50, w - 16, uint32_t(line + 100), 0x334455);
  }

  void clock(int frame) {
    const int w = width / 16, h = height / 36;
    fill(0x202428, width - w - 10, height - h - 4, w, h);
    text_line(width - w - 8, height - h, w - 4, uint32_t(frame), 0xe0e0e0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "moving" && mode != "small" && mode != "blink" && mode != "still" && mode != "paint") {
    std::fprintf(stderr, "usage: %s moving|small|blink|still|paint\n", argv[0]);
    return 64;
  }
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "x11-scene: cannot open the display\n");
    return 1;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;

  Scene scene{connection, xcb_generate_id(connection), xcb_generate_id(connection),
              screen->width_in_pixels, screen->height_in_pixels};
  const uint32_t values[] = {screen->black_pixel, 1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, scene.window, screen->root, 0, 0,
                    uint16_t(scene.width), uint16_t(scene.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(connection, scene.window);
  const uint32_t no_exposures = 0;
  xcb_create_gc(connection, scene.gc, scene.window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  scene.desktop();
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);

  if (mode == "still") {
    while (true) pause();
  }
  if (mode == "paint") {
    unsigned colour = 0;
    int x = 0, y = 0, w = 0, h = 0;
    while (std::scanf("%x %d %d %d %d", &colour, &x, &y, &w, &h) == 5) {
      scene.fill(colour, x, y, w, h);
      free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      if (xcb_connection_has_error(connection)) return 1;
      std::printf("ok\n");
      std::fflush(stdout);
    }
    return 0;
  }
  auto next = std::chrono::steady_clock::now();
  for (int frame = 0;; ++frame) {
    if (mode == "moving") {
      scene.scroll(frame);
      scene.slide(frame);
      scene.clock(frame);
    } else if (mode == "small" || frame % 15 == 0) {
      scene.clock(frame);
    }
    // A round trip per frame keeps the drawing in step with the clock.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (xcb_connection_has_error(connection)) return 0;
    next += std::chrono::microseconds(33'333);
    std::this_thread::sleep_until(next);
  }
}

#pragma once
// Points and rectangles of the interface, in device-independent pixels (the platform's
// points).

namespace pavonar::ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Size size() const { return {width, height}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace pavonar::ui

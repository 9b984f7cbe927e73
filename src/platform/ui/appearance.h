#pragma once
// Colours, fonts and text alignment of the controls, in our own terms; the controls turn
// them into Qt's when they draw.

#include <string>

namespace pavonar::ui {

// Components from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color yellow() { return {1, 1, 0, 1}; }
  static constexpr Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// A font of the desktop's family: a size in points (0: the desktop's size) and a weight.
struct Font {
  double point_size = 0;
  bool bold = false;

  static constexpr Font system(double size) { return {size, false}; }
  static constexpr Font bold_system(double size) { return {size, true}; }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { natural, left, center, right };

}  // namespace pavonar::ui

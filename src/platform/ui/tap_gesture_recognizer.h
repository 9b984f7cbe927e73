#pragma once
// A tap recognizer: fires its action once the view got the wanted number of taps in a row,
// each within the desktop's double-click interval of the one before. A slower tap starts a
// new row. Attached with View::add_gesture_recognizer.

#include <chrono>
#include <functional>
#include <memory>

namespace pavonar::ui {

class View;

class TapGestureRecognizer {
 public:
  using Action = std::function<void(TapGestureRecognizer& recognizer)>;

  explicit TapGestureRecognizer(Action action, int taps_required = 1);

  int number_of_taps_required() const { return taps_required_; }
  void set_number_of_taps_required(int taps) { taps_required_ = taps < 1 ? 1 : taps; }
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  // The view it is attached to, or nullptr.
  View* view() const { return view_; }

  // One tap on the view now (the view calls it for clicks and activation keys).
  void tap();

 private:
  friend class View;
  Action action_;
  int taps_required_;
  bool enabled_ = true;
  int taps_in_row_ = 0;
  std::chrono::steady_clock::time_point last_tap_;
  View* view_ = nullptr;
};

}  // namespace pavonar::ui

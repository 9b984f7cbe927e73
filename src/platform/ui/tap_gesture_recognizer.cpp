#include "platform/ui/tap_gesture_recognizer.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace pavonar::ui {
namespace {

std::chrono::milliseconds tap_interval() {
  int ms = 400;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    ms = app->styleHints()->mouseDoubleClickInterval();
  return std::chrono::milliseconds(ms);
}

}  // namespace

TapGestureRecognizer::TapGestureRecognizer(Action action, int taps_required)
    : action_(std::move(action)), taps_required_(taps_required < 1 ? 1 : taps_required) {}

void TapGestureRecognizer::set_enabled(bool enabled) {
  enabled_ = enabled;
  taps_in_row_ = 0;
}

void TapGestureRecognizer::tap() {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (taps_in_row_ > 0 && now - last_tap_ > tap_interval()) taps_in_row_ = 0;
  last_tap_ = now;
  if (++taps_in_row_ < taps_required_) return;
  taps_in_row_ = 0;
  if (action_) action_(*this);
}

}  // namespace pavonar::ui

#pragma once
// The countdown on the button of the second "Add Channel" alert: the button reads "OK (20)"
// and cannot be pressed; each tick counts down ("OK (19)" ... "OK (1)"), and the last one
// titles it "OK", enables it and stops the timer.
//
// A tick lasts one second; PAVONAR_COUNTDOWN_TICK_MS shortens it for tests (nothing else).

#include <chrono>
#include <memory>

#include "platform/dispatch/main_loop.h"
#include "platform/ui/alert_action.h"

namespace pavonar::app {

class OkCountdown : public std::enable_shared_from_this<OkCountdown> {
 public:
  static constexpr unsigned kTicks = 20;

  // The length of one tick: 1 s, or PAVONAR_COUNTDOWN_TICK_MS milliseconds when set.
  static std::chrono::milliseconds tickInterval();
  // "OK (20)"
  static std::string initialTitle();

  // Starts a repeating main-loop timer that ticks for `button`; the timer holds the
  // countdown (and the button) until the last tick.
  static std::shared_ptr<OkCountdown> start(const ui::AlertActionPtr& button);

  explicit OkCountdown(ui::AlertActionPtr button);
  // One tick; after the last one the timer (when any) is invalidated and ticks do nothing.
  void tick();
  unsigned remaining() const { return counter_; }

 private:
  ui::AlertActionPtr button_;
  unsigned counter_ = kTicks;
  dispatch::TimerPtr timer_;
};

}  // namespace pavonar::app

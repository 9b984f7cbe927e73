#include "app/ok_countdown.h"

#include <cstdlib>
#include <string>

#include "platform/log/log.h"

namespace pavonar::app {

std::chrono::milliseconds OkCountdown::tickInterval() {
  if (const char* text = std::getenv("PAVONAR_COUNTDOWN_TICK_MS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0 && value <= 60'000) return std::chrono::milliseconds(value);
  }
  return std::chrono::seconds(1);
}

std::string OkCountdown::initialTitle() { return log::format("OK (%u)", kTicks); }

OkCountdown::OkCountdown(ui::AlertActionPtr button) : button_(std::move(button)) {}

std::shared_ptr<OkCountdown> OkCountdown::start(const ui::AlertActionPtr& button) {
  auto countdown = std::make_shared<OkCountdown>(button);
  countdown->timer_ = dispatch::schedule_timer(tickInterval(), true, [countdown] { countdown->tick(); });
  return countdown;
}

void OkCountdown::tick() {
  if (counter_ == 0) return;
  --counter_;
  if (counter_ != 0) {
    button_->set_title(log::format("OK (%u)", counter_));
    return;
  }
  button_->set_title("OK");
  button_->set_enabled(true);
  // The timer's block holds this countdown: let it go last.
  if (auto timer = std::move(timer_)) timer->invalidate();
}

}  // namespace pavonar::app

#include "platform/ui/application_state.h"

namespace pavonar::ui {

void ApplicationStateTracker::set_window_shown(bool shown) {
  shown_ = shown;
  update();
}

void ApplicationStateTracker::set_window_focused(bool focused) {
  focused_ = focused;
  update();
}

void ApplicationStateTracker::set_session_locked(bool locked) {
  locked_ = locked;
  update();
}

void ApplicationStateTracker::terminate() {
  go_to(ApplicationState::background);
  terminated_ = true;
}

void ApplicationStateTracker::update() {
  if (terminated_) return;
  if (!shown_ || locked_)
    go_to(ApplicationState::background);
  else
    go_to(focused_ ? ApplicationState::active : ApplicationState::inactive);
}

void ApplicationStateTracker::go_to(ApplicationState next) {
  using Change = ApplicationStateChange;
  ApplicationState previous = state_;
  if (previous == next) return;
  state_ = next;
  if (!listener_) return;
  if (previous == ApplicationState::active) listener_(Change::will_resign_active);
  if (next == ApplicationState::background) {
    listener_(Change::did_enter_background);
    return;
  }
  if (previous == ApplicationState::background) listener_(Change::will_enter_foreground);
  if (next == ApplicationState::active) listener_(Change::did_become_active);
}

}  // namespace pavonar::ui

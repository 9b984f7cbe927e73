#pragma once
// An on/off switch. A click, Space or Enter with the keyboard focus, or assistive
// technology's toggle flips it and runs its actions; set_on changes it without actions.
// Assistive technology sees a check box with the accessibility label and its state.

#include <string>

#include "platform/ui/control_actions.h"
#include "platform/ui/view.h"

namespace pavonar::ui {

class Switch : public View {
 public:
  using Action = ControlActions<Switch>::Action;

  Switch();

  bool is_on() const { return on_; }
  // No actions run; `animated` is accepted for the phone's shape and changes nothing.
  void set_on(bool on, bool animated = false);
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool enabled);

  // Run when the user flips the switch.
  void add_action(Action action) { actions_.add(std::move(action)); }
  // What a click does: flips the switch and runs the actions, when enabled. False when
  // nothing happened.
  bool toggle();

 private:
  friend class SwitchWidget;
  void user_flipped(bool on);

  bool on_ = false;
  bool enabled_ = true;
  ControlActions<Switch> actions_;
};

using SwitchPtr = std::shared_ptr<Switch>;

}  // namespace pavonar::ui

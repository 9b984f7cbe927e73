#pragma once
// The actions of a control (the target-action pairs of the phone's controls): blocks run in
// the order added, each given the control that sent them.

#include <functional>
#include <memory>
#include <vector>

namespace pavonar::ui {

template <class Control>
class ControlActions {
 public:
  using Action = std::function<void(const std::shared_ptr<Control>& sender)>;

  void add(Action action) {
    if (action) actions_.push_back(std::move(action));
  }
  void send(const std::shared_ptr<Control>& sender) const {
    auto actions = actions_;  // an action may add another
    for (auto& action : actions) action(sender);
  }

 private:
  std::vector<Action> actions_;
};

}  // namespace pavonar::ui

#include "platform/ui/alert_controller.h"

#include <algorithm>
#include <stdexcept>

#include "platform/ui/alert_panel.h"

namespace pavonar::ui {

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  ViewController::set_title(std::move(title));
  set_modal_presentation_style(ModalPresentationStyle::over_full_screen);
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message,
                                                       AlertControllerStyle style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::set_title(std::string title) {
  ViewController::set_title(std::move(title));
  refresh();
}

void AlertController::set_message(std::string message) {
  message_ = std::move(message);
  refresh();
}

void AlertController::add_action(const AlertActionPtr& action) {
  if (!action) return;
  if (action->style() == AlertActionStyle::cancel &&
      std::any_of(actions_.begin(), actions_.end(),
                  [](const AlertActionPtr& a) { return a->style() == AlertActionStyle::cancel; }))
    throw std::logic_error("an alert takes only one action of the cancel style");
  action->controller_ = shared_as<AlertController>();
  actions_.push_back(action);
  refresh();
}

std::vector<std::string> AlertController::action_titles() const {
  std::vector<std::string> titles;
  for (auto& action : actions_) titles.push_back(action->title());
  return titles;
}

AlertActionPtr AlertController::action_titled(const std::string& title) const {
  for (auto& action : actions_)
    if (action->title() == title) return action;
  return nullptr;
}

bool AlertController::tap(const AlertActionPtr& action) {
  if (!action || !action->is_enabled()) return false;
  if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
  if (!presenting_view_controller() || is_being_dismissed()) return false;
  dismiss_view_controller(true, [action] {
    if (action->handler()) action->handler()(action);
  });
  return true;
}

bool AlertController::tap_action(const std::string& title) { return tap(action_titled(title)); }

void AlertController::loadView() {
  panel_ = new AlertPanel;
  set_view(std::make_shared<View>(panel_));
  panel_->on_click([weak = std::weak_ptr<AlertController>(shared_as<AlertController>())](size_t index) {
    auto self = weak.lock();
    if (self && index < self->actions_.size()) self->tap(self->actions_[index]);
  });
  refresh();
}

void AlertController::refresh() {
  if (!panel_) return;
  panel_->show_text(title(), message_);
  std::vector<AlertButton> buttons;
  for (auto& action : actions_)
    buttons.push_back({action->title(), action->style() == AlertActionStyle::cancel,
                       action->style() == AlertActionStyle::destructive, action->is_enabled()});
  panel_->show_buttons(buttons);
  // A choice without a cancel action is left as a popover is: Escape or a click beside it
  // closes it and chooses nothing.
  bool has_cancel = std::any_of(buttons.begin(), buttons.end(), [](const AlertButton& b) { return b.cancel; });
  if (has_cancel || buttons.empty()) {
    panel_->on_leave({});
  } else {
    panel_->on_leave([weak = std::weak_ptr<AlertController>(shared_as<AlertController>())] {
      if (auto self = weak.lock()) self->leave();
    });
  }
}

bool AlertController::leave() {
  if (std::any_of(actions_.begin(), actions_.end(),
                  [](const AlertActionPtr& a) { return a->style() == AlertActionStyle::cancel; }))
    return false;
  if (!presenting_view_controller() || is_being_dismissed()) return false;
  dismiss_view_controller(true);
  return true;
}

}  // namespace pavonar::ui

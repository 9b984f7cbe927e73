#include "platform/ui/alert_action.h"

#include "platform/ui/alert_controller.h"

namespace pavonar::ui {

AlertAction::AlertAction(std::string title, AlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

std::shared_ptr<AlertAction> AlertAction::make(std::string title, AlertActionStyle style,
                                               Handler handler) {
  return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

void AlertAction::set_title(std::string title) {
  title_ = std::move(title);
  changed();
}

void AlertAction::set_enabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

void AlertAction::changed() {
  if (auto controller = controller_.lock()) controller->refresh();
}

}  // namespace pavonar::ui

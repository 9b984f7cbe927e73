#pragma once
// An alert: a title, a message and its actions, presented modally over a view controller.
// Tapping an enabled action dismisses the alert; its handler runs afterwards on the main
// queue. An alert without a cancel action can also be left without a choice (Escape, a click
// beside it), as a popover is. An empty title or message is not shown.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alert_action.h"
#include "platform/ui/view_controller.h"

namespace pavonar::ui {

class AlertPanel;

enum class AlertControllerStyle { alert, action_sheet };

class AlertController : public ViewController {
 public:
  static std::shared_ptr<AlertController> make(std::string title, std::string message,
                                               AlertControllerStyle style = AlertControllerStyle::alert);
  AlertController(std::string title, std::string message, AlertControllerStyle style);

  void set_title(std::string title) override;
  const std::string& message() const { return message_; }
  void set_message(std::string message);
  AlertControllerStyle preferred_style() const { return style_; }

  // Actions in the order added. An alert takes one cancel action; a second one throws
  // std::logic_error, as it is a fault of the program.
  void add_action(const AlertActionPtr& action);
  const std::vector<AlertActionPtr>& actions() const { return actions_; }
  std::vector<std::string> action_titles() const;
  AlertActionPtr action_titled(const std::string& title) const;

  // What a tap on the action's button does: for an enabled action of an alert on screen,
  // the alert is dismissed (animated), then the handler runs. False when nothing happened.
  bool tap(const AlertActionPtr& action);
  bool tap_action(const std::string& title);
  // What Escape or a click beside the alert does: an alert on screen without a cancel action
  // is dismissed (animated) and no handler runs. False when nothing happened.
  bool leave();

 protected:
  void loadView() override;

 private:
  friend class AlertAction;
  void refresh();

  std::string message_;
  AlertControllerStyle style_;
  std::vector<AlertActionPtr> actions_;
  AlertPanel* panel_ = nullptr;
};

using AlertControllerPtr = std::shared_ptr<AlertController>;

}  // namespace pavonar::ui

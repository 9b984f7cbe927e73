#pragma once
// One button of an alert controller: a title, a style, whether it can be tapped, and the
// block that runs after the alert has gone.

#include <functional>
#include <memory>
#include <string>

namespace pavonar::ui {

class AlertController;

enum class AlertActionStyle { default_style, cancel, destructive };

class AlertAction : public std::enable_shared_from_this<AlertAction> {
 public:
  using Handler = std::function<void(const std::shared_ptr<AlertAction>& action)>;

  static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style,
                                           Handler handler = nullptr);

  const std::string& title() const { return title_; }
  // Also while the alert is on screen: the button shows the new title.
  void set_title(std::string title);
  AlertActionStyle style() const { return style_; }
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  const Handler& handler() const { return handler_; }

  AlertAction(std::string title, AlertActionStyle style, Handler handler);

 private:
  friend class AlertController;
  void changed();

  std::string title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
  std::weak_ptr<AlertController> controller_;
};

using AlertActionPtr = std::shared_ptr<AlertAction>;

}  // namespace pavonar::ui

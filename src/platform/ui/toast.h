#pragma once
// A transient message: a small label shown over a view for some seconds, then taken away.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace pavonar::ui {

enum class ToastPosition { top, center, bottom };

class ToastView : public View {
 public:
  ToastView(std::string message, double seconds, ToastPosition position);

  const std::string& message() const { return message_; }
  double duration() const { return seconds_; }
  ToastPosition position() const { return position_; }

  // The messages now shown over `view`, oldest first.
  static std::vector<std::shared_ptr<ToastView>> shown_over(const View& view);

 private:
  std::string message_;
  double seconds_;
  ToastPosition position_;
};

// Shows `message` over `view` for `seconds`.
std::shared_ptr<ToastView> show_toast(const ViewPtr& view, std::string message, double seconds,
                                      ToastPosition position = ToastPosition::bottom);

}  // namespace pavonar::ui

#pragma once
// An activity indicator: a small spinning ring of spokes that says "working" while it is
// animating, and is hidden when stopped (the default of the phone's indicator). Assistive
// technology reads it by its accessibility label ("In progress" unless set).

#include <optional>

#include "platform/ui/view.h"

namespace pavonar::ui {

enum class ActivityIndicatorStyle { medium, large };

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::medium);

  void start_animating();
  void stop_animating();
  bool is_animating() const { return animating_; }

  std::optional<Color> color() const { return color_; }
  // None: grey.
  void set_color(std::optional<Color> color);

 protected:
  void refresh_accessibility() override;

 private:
  ActivityIndicatorStyle style_;
  bool animating_ = false;
  std::optional<Color> color_;
};

using ActivityIndicatorViewPtr = std::shared_ptr<ActivityIndicatorView>;

}  // namespace pavonar::ui

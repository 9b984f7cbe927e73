#pragma once
// A segmented control: a row of titled segments of which at most one is selected. A click,
// Space or Enter on a segment, or assistive technology's press, selects it and runs the
// actions when the selection changed; set_selected_segment_index runs none. Each segment is
// a radio button for assistive technology, named by its title; the group carries the
// control's accessibility label. For the keyboard the group is one Tab stop, at the chosen
// segment; the arrow keys move the choice.

#include <string>
#include <vector>

#include "platform/ui/control_actions.h"
#include "platform/ui/view.h"

class QAbstractButton;

namespace pavonar::ui {

class SegmentedControl : public View {
 public:
  using Action = ControlActions<SegmentedControl>::Action;
  static constexpr int kNoSegment = -1;

  explicit SegmentedControl(std::vector<std::string> titles);

  int number_of_segments() const { return int(titles_.size()); }
  std::string title_for_segment(int segment) const;
  void set_title_for_segment(std::string title, int segment);

  int selected_segment_index() const { return selected_; }
  // An index outside the segments selects none.
  void set_selected_segment_index(int index);
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool enabled);

  void add_action(Action action) { actions_.add(std::move(action)); }
  // What a click on a segment does: selects it and, when the selection changed, runs the
  // actions. False when the control is disabled or the segment does not exist.
  bool select_segment(int segment);

 private:
  void refresh_buttons();
  void user_selected(int segment);

  std::vector<std::string> titles_;
  std::vector<QAbstractButton*> buttons_;
  int selected_ = kNoSegment;
  bool enabled_ = true;
  ControlActions<SegmentedControl> actions_;
};

using SegmentedControlPtr = std::shared_ptr<SegmentedControl>;

}  // namespace pavonar::ui

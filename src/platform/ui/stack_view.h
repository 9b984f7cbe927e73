#pragma once
// A stack view: lays its arranged subviews out in a column or a row with Qt's box layout,
// so they follow the window's size and the screen's scale; each takes its natural size
// unless given a stretch. Put a tall stack in a scroll view (ScrollView::set_document_view)
// to let it scroll.

#include <vector>

#include "platform/ui/view.h"

class QBoxLayout;

namespace pavonar::ui {

enum class StackAxis { vertical, horizontal };
// Where an arranged view sits across the stack's axis.
enum class StackAlignment { fill, center, leading, trailing };

class StackView : public View {
 public:
  explicit StackView(StackAxis axis = StackAxis::vertical);

  StackAxis axis() const { return axis_; }
  // Adds `view` at the end (as a subview too); a stretch above 0 shares the spare room.
  void add_arranged_subview(const ViewPtr& view, int stretch = 0,
                            StackAlignment alignment = StackAlignment::fill);
  // Takes the view out of the stack and off the stack's subviews.
  void remove_arranged_subview(const ViewPtr& view);
  const std::vector<ViewPtr>& arranged_subviews() const { return arranged_; }

  void add_spacing(double points);
  // Spare room that pushes the following views to the end.
  void add_stretch(int stretch = 1);
  void set_spacing(double points);
  void set_layout_margins(double top, double left, double bottom, double right);

 private:
  QBoxLayout* layout() const;

  StackAxis axis_;
  std::vector<ViewPtr> arranged_;
};

using StackViewPtr = std::shared_ptr<StackView>;

}  // namespace pavonar::ui

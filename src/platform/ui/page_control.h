#pragma once
// A page control: a row of dots, one per page, the current one filled. A click on the left
// or right half, or Left/Right with the keyboard focus, moves one page and runs the actions.
// Assistive technology reads "Page <n> of <count>".

#include "platform/ui/control_actions.h"
#include "platform/ui/view.h"

namespace pavonar::ui {

class PageControl : public View {
 public:
  using Action = ControlActions<PageControl>::Action;

  PageControl();

  int number_of_pages() const { return pages_; }
  void set_number_of_pages(int pages);
  // Kept within the pages; no actions run.
  int current_page() const { return current_; }
  void set_current_page(int page);

  void add_action(Action action) { actions_.add(std::move(action)); }
  // What the user's step does: moves by `pages` within the bounds and runs the actions when
  // the page changed.
  bool step(int pages);

 private:
  friend class PageDots;
  void refresh();

  int pages_ = 0;
  int current_ = 0;
  ControlActions<PageControl> actions_;
};

using PageControlPtr = std::shared_ptr<PageControl>;

}  // namespace pavonar::ui

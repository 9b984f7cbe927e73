#include "platform/ui/show_segue.h"

#include "platform/ui/navigation_controller.h"

namespace pavonar::ui {

void ShowSegue::perform() {
  if (!destination()) return;
  if (auto navigation = source()->navigation_controller())
    navigation->push_view_controller(destination(), true);
  else
    StoryboardSegue::perform();
}

}  // namespace pavonar::ui

#pragma once
// A storyboard segue that shows its destination on the source's navigation stack (pushed),
// or presents it when the source is in no navigation controller.

#include "platform/ui/storyboard.h"

namespace pavonar::ui {

class ShowSegue : public StoryboardSegue {
 public:
  using StoryboardSegue::StoryboardSegue;
  void perform() override;
};

}  // namespace pavonar::ui

#pragma once
// An image view: shows an image of the bundle scaled to fit its frame, keeping its
// proportions and sharp at any screen scale. Decorative unless given an accessibility label.

#include <string>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace pavonar::ui {

class ImageView : public View {
 public:
  // An empty name shows nothing.
  explicit ImageView(std::string image_name = {});

  const std::string& image_name() const { return image_name_; }
  void set_image(std::string image_name);
  // The image shown, or nullptr (no name, or the bundle has none of that name).
  const ImagePtr& image() const { return image_; }

 private:
  std::string image_name_;
  ImagePtr image_;
};

using ImageViewPtr = std::shared_ptr<ImageView>;

}  // namespace pavonar::ui

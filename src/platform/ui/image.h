#pragma once
// An image of the app's bundle, by name: "<name>.png" in the main bundle's folder. Pictures
// are drawn large and scaled down to where they are shown, so they stay sharp at 200 %.

#include <memory>
#include <string>

#include <QPixmap>

#include "platform/ui/geometry.h"

namespace pavonar::ui {

class Image {
 public:
  // The bundle's image, or nullptr (and one log line) when it has none of that name.
  static std::shared_ptr<const Image> named(const std::string& name);

  Image(std::string name, QPixmap pixmap) : name_(std::move(name)), pixmap_(std::move(pixmap)) {}
  const std::string& name() const { return name_; }
  // In pixels of the file.
  Size size() const { return {double(pixmap_.width()), double(pixmap_.height())}; }
  const QPixmap& pixmap() const { return pixmap_; }

 private:
  std::string name_;
  QPixmap pixmap_;
};

using ImagePtr = std::shared_ptr<const Image>;

// `image` scaled to fit `size` (device-independent pixels) keeping its proportions, at the
// screen's pixel ratio `scale`.
QPixmap pixmap_fitting(const Image& image, Size size, double scale);

}  // namespace pavonar::ui

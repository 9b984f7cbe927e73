#include "platform/ui/image.h"

#include <filesystem>
#include <map>

#include "platform/foundation/bundle.h"
#include "platform/log/log.h"

namespace pavonar::ui {

std::shared_ptr<const Image> Image::named(const std::string& name) {
  // Loaded once per name: the images are small and shown again and again (table rows).
  static std::map<std::string, std::shared_ptr<const Image>> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  const auto bundle = foundation::Bundle::main();
  auto path = bundle.path_for_resource(name, "png");
  QPixmap pixmap;
  if (!path || !pixmap.load(QString::fromStdString(path->string()))) {
    // Without the bundle's folder the program has said so at its start, with what to do.
    if (std::filesystem::is_directory(bundle.directory()))
      log::warning("No image named \"%s\" in the bundle", name.c_str());
    else
      log::debug("No image named \"%s\" in the bundle", name.c_str());
    return nullptr;
  }
  auto image = std::make_shared<const Image>(name, std::move(pixmap));
  cache.emplace(name, image);
  return image;
}

QPixmap pixmap_fitting(const Image& image, Size size, double scale) {
  if (size.width <= 0 || size.height <= 0 || image.pixmap().isNull()) return {};
  QSize target(int(size.width * scale), int(size.height * scale));
  QPixmap scaled = image.pixmap().scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(scale);
  return scaled;
}

}  // namespace pavonar::ui

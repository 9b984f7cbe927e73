/*
 * Shows a bundle image through a widget that reads the view's own image pointer at each paint, so
 * changing the picture takes no more than replacing that pointer and asking for a repaint.
 */
#include "platform/ui/image_view.h"

#include <QPainter>
#include <QWidget>

namespace pavonar::ui {
namespace {

// Paints the image centred, as large as fits.
class ImageWidget final : public QWidget {
 public:
  explicit ImageWidget(const ImagePtr* image) : image_(image) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return {64, 64}; }
  QSize minimumSizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!*image_) return;
    double scale = devicePixelRatioF();
    QPixmap pixmap = pixmap_fitting(**image_, {double(width()), double(height())}, scale);
    if (pixmap.isNull()) return;
    // At a scale of 2, a 100x50 picture in a 200x200 view is scaled to 400x200 pixels, which
    // counts as 200x100 here and is drawn at (0, 50).
    QSizeF shown = pixmap.deviceIndependentSize();
    QPainter painter(this);
    painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), pixmap);
  }

 private:
  const ImagePtr* image_;
};

}  // namespace

// The widget gets the address of `image_` before that member is constructed; it only stores it,
// and reads through it when painting.
ImageView::ImageView(std::string image_name) : View(new ImageWidget(&image_)) {
  set_user_interaction_enabled(false);
  set_image(std::move(image_name));
}

void ImageView::set_image(std::string image_name) {
  image_name_ = std::move(image_name);
  image_ = image_name_.empty() ? nullptr : Image::named(image_name_);
  widget()->update();
}

}  // namespace pavonar::ui

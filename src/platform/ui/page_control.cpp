#include "platform/ui/page_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace pavonar::ui {

class PageDots final : public QWidget {
 public:
  explicit PageDots(PageControl* owner) : owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {std::max(1, owner_->pages_) * kStep + kStep, kStep * 2}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    double left = (width() - owner_->pages_ * kStep) / 2.0;
    for (int i = 0; i < owner_->pages_; ++i) {
      QColor color = palette().color(QPalette::WindowText);
      if (i != owner_->current_) color.setAlphaF(0.3f);
      painter.setBrush(color);
      painter.drawEllipse(QPointF(left + i * kStep + kStep / 2.0, height() / 2.0), kDot / 2.0, kDot / 2.0);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    later_step(event->position().x() < width() / 2.0 ? -1 : 1);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Left) later_step(-1);
    else if (event->key() == Qt::Key_Right) later_step(1);
    else QWidget::keyPressEvent(event);
  }

 private:
  static constexpr int kDot = 8;
  static constexpr int kStep = 16;
  void later_step(int pages) {
    std::weak_ptr<Responder> weak = owner_->weak_from_this();
    QMetaObject::invokeMethod(this, [weak, pages] {
      if (auto control = std::static_pointer_cast<PageControl>(weak.lock())) control->step(pages);
    }, Qt::QueuedConnection);
  }
  PageControl* owner_;
};

PageControl::PageControl() : View(new PageDots(this)) { refresh(); }

void PageControl::set_number_of_pages(int pages) {
  pages_ = std::max(0, pages);
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  refresh();
  widget()->updateGeometry();
}

void PageControl::set_current_page(int page) {
  current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
  refresh();
}

bool PageControl::step(int pages) {
  if (!is_user_interaction_enabled()) return false;
  int before = current_;
  set_current_page(current_ + pages);
  if (current_ == before) return false;
  if (auto self = shared_as<PageControl>()) actions_.send(self);
  return true;
}

void PageControl::refresh() {
  if (accessibility_label().empty())
    widget()->setAccessibleName(QStringLiteral("Page %1 of %2").arg(pages_ ? current_ + 1 : 0).arg(pages_));
  widget()->update();
}

}  // namespace pavonar::ui

/*
 * Keeps one offset for the view in step with the scroll bars of a QScrollArea. Moves by code,
 * paging or dragging go through set_content_offset, which clamps them, and then apply_offset,
 * which stores the offset, sets the bars and tells the delegate. Moves Qt makes itself arrive from
 * the bars in offset_changed_by_qt, and applying_ keeps the two directions apart. The content is
 * sized by set_content_size or, once a document is set, by Qt's layout with a minimum height from
 * DocumentWatch.
 */
#include "platform/ui/scroll_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/ui/transition.h"

namespace pavonar::ui {
namespace {

constexpr int kAnimationMs = 250;

}  // namespace

// The user's input on the visible area: blocked while scrolling is off; with paging on,
// turned into whole pages.
class ScrollView::InputWatch final : public QObject {
 public:
  explicit InputWatch(ScrollView* view) : view_(view) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Wheel: {
        if (!view_->scroll_enabled_) return true;
        if (!view_->paging_) break;
        auto* wheel = static_cast<QWheelEvent*>(event);
        QPoint delta = wheel->angleDelta();
        // The larger axis decides, the vertical one on a tie: a delta of (0, -120) turns to the
        // next page, (0, 120) to the previous one.
        int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        if (step != 0) view_->page_by(step < 0 ? 1 : -1);
        return true;
      }
      case QEvent::KeyPress: {
        int key = static_cast<QKeyEvent*>(event)->key();
        // Only the keys that would scroll are swallowed; others, such as Tab, keep their usual
        // handling.
        if (!view_->scroll_enabled_) return is_scroll_key(key);
        if (!view_->paging_) break;
        if (key == Qt::Key_Right || key == Qt::Key_PageDown) view_->page_by(1);
        else if (key == Qt::Key_Left || key == Qt::Key_PageUp) view_->page_by(-1);
        else break;
        return true;
      }
      case QEvent::MouseButtonPress:
        if (view_->paging_ && view_->scroll_enabled_) {
          drag_start_ = static_cast<QMouseEvent*>(event)->globalPosition().x();
          // Moves are measured from the offset at the press, so clamping on the way does not add
          // up.
          drag_offset_ = view_->offset_.x;
          dragging_ = true;
        }
        break;
      case QEvent::MouseMove:
        if (dragging_) {
          double dx = static_cast<QMouseEvent*>(event)->globalPosition().x() - drag_start_;
          view_->set_content_offset({drag_offset_ - dx, view_->offset_.y}, false);
        }
        break;
      case QEvent::MouseButtonRelease:
        if (dragging_) {
          dragging_ = false;
          view_->end_drag(static_cast<QMouseEvent*>(event)->globalPosition().x() - drag_start_);
        }
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static bool is_scroll_key(int key) {
    switch (key) {
      case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
      case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
        return true;
      default:
        return false;
    }
  }
  ScrollView* view_;
  bool dragging_ = false;
  double drag_start_ = 0;
  double drag_offset_ = 0;
};

// Keeps the document at least as tall as its texts need at its width: a wrapped text's
// height depends on the width, which the least size Qt lays out by does not follow.
class ScrollView::DocumentWatch final : public QObject {
 public:
  explicit DocumentWatch(QWidget* content) : content_(content) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The content's size, or a change of the document's layout (a text, a view put in).
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) fit();
    (void)watched;
    return QObject::eventFilter(watched, event);
  }
  void fit() {
    QLayout* layout = content_->layout();
    int needed = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(content_->width()) : 0;
    // A new minimum can resize the content and so call fit() again; setting it only when it
    // differs ends that round. Zero, for a layout whose height does not depend on its width,
    // leaves the sizing to Qt.
    if (content_->minimumHeight() != needed) content_->setMinimumHeight(needed);
  }

 private:
  QWidget* content_;
};

ScrollView::ScrollView() : View(new QScrollArea), content_(new QWidget), input_watch_(new InputWatch(this)) {
  auto* scroll_area = area();
  scroll_area->setFrameShape(QFrame::NoFrame);
  scroll_area->setWidgetResizable(false);
  scroll_area->setWidget(content_);
  scroll_area->setFocusPolicy(Qt::StrongFocus);
  input_watch_->setParent(scroll_area);
  // Keys reach the scroll area, which takes the focus, while the wheel and the mouse reach its
  // viewport, so both are watched.
  scroll_area->installEventFilter(input_watch_);
  scroll_area->viewport()->installEventFilter(input_watch_);
  for (QScrollBar* bar : {scroll_area->horizontalScrollBar(), scroll_area->verticalScrollBar()})
    QObject::connect(bar, &QScrollBar::valueChanged, scroll_area, [this] { offset_changed_by_qt(); });
}

ScrollView::~ScrollView() {
  // The animation's ticks call into this object, so they must end before its members go.
  if (animation_) animation_->stop();
}

void ScrollView::set_background_color(std::optional<Color> color) {
  View::set_background_color(color);
  area()->viewport()->setAutoFillBackground(!color);
  content_->setAutoFillBackground(!color);
}

double ScrollView::scroll_bar_width() {
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

QScrollArea* ScrollView::area() const { return static_cast<QScrollArea*>(widget()); }

QWidget* ScrollView::subview_parent() const { return content_; }

void ScrollView::set_content_size(Size size) {
  content_size_ = size;
  if (!document_) content_->resize(int(std::lround(size.width)), int(std::lround(size.height)));
  apply_offset(offset_);
}

Size ScrollView::content_size() const {
  if (!document_) return content_size_;
  return {double(content_->width()), double(content_->height())};
}

Point ScrollView::max_offset() const {
  QSize visible = area()->viewport()->size();
  Size content = content_size();
  // Content 900 wide in a visible width of 300 gives 600. Content that fits gives 0, never a
  // negative limit, which std::clamp could not take.
  return {std::max(0.0, content.width - visible.width()), std::max(0.0, content.height - visible.height())};
}

void ScrollView::set_content_offset(Point offset, bool animated) {
  Point limit = max_offset();
  offset = {std::clamp(offset.x, 0.0, limit.x), std::clamp(offset.y, 0.0, limit.y)};
  // A running animation would overwrite the new offset at its next tick. It is deleted later
  // because this call may come from the delegate during one of those ticks.
  if (animation_) {
    animation_->stop();
    animation_->deleteLater();
    animation_ = nullptr;
  }
  if (!animated || !animations_enabled()) {
    apply_offset(offset);
    return;
  }
  Point from = offset_;
  animation_ = new QVariantAnimation(area());
  animation_->setDuration(kAnimationMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(animation_, &QVariantAnimation::valueChanged, area(), [this, from, offset](const QVariant& v) {
    double t = v.toDouble();
    apply_offset({from.x + (offset.x - from.x) * t, from.y + (offset.y - from.y) * t});
  });
  animation_->start();
}

void ScrollView::apply_offset(Point offset) {
  bool changed = offset != offset_;
  offset_ = offset;
  // Setting a bar emits valueChanged. Without the flag, offset_changed_by_qt would replace an
  // offset of 10.4 with the bar's whole 10 and tell the delegate an extra time.
  applying_ = true;
  area()->horizontalScrollBar()->setValue(int(std::lround(offset.x)));
  area()->verticalScrollBar()->setValue(int(std::lround(offset.y)));
  applying_ = false;
  if (changed)
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::offset_changed_by_qt() {
  if (applying_) return;
  Point now{double(area()->horizontalScrollBar()->value()), double(area()->verticalScrollBar()->value())};
  if (now == offset_) return;
  offset_ = now;
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::scroll_rect_to_visible(const Rect& rect, bool animated) {
  QSize visible = area()->viewport()->size();
  Point target = offset_;
  // Each axis moves only if an edge of the rectangle is out of view. At offset 100 with 200
  // visible, a rectangle from 250 to 350 ends past 300, so the target becomes 350 - 200 = 150.
  if (rect.x < target.x) target.x = rect.x;
  else if (rect.x + rect.width > target.x + visible.width()) target.x = rect.x + rect.width - visible.width();
  if (rect.y < target.y) target.y = rect.y;
  else if (rect.y + rect.height > target.y + visible.height()) target.y = rect.y + rect.height - visible.height();
  set_content_offset(target, animated);
}

void ScrollView::set_paging_enabled(bool enabled) {
  paging_ = enabled;
  Qt::ScrollBarPolicy policy = enabled ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  area()->setHorizontalScrollBarPolicy(policy);
  area()->setVerticalScrollBarPolicy(policy);
}

void ScrollView::set_scroll_enabled(bool enabled) { scroll_enabled_ = enabled; }

void ScrollView::page_by(int pages) {
  double page = area()->viewport()->width();
  if (page <= 0) return;
  // Counts from the page nearest the current offset, even in mid-animation: with pages of 300,
  // offset 410 is page 1, and one page on is 600.
  double current = std::round(offset_.x / page);
  set_content_offset({(current + pages) * page, offset_.y}, true);
}

void ScrollView::end_drag(double dx) {
  double page = area()->viewport()->width();
  if (page <= 0) return;
  // Adding dx back undoes the drag and finds the page it began on. With pages of 300, a drag of
  // -80 from 300 leaves 380; 380 - 80 is page 1, and 80 exceeds 60, so the view goes on to 600.
  double start_page = std::round((offset_.x + dx) / page);
  // A drag of a fifth of a page turns it; less springs back.
  int turn = std::abs(dx) > page / 5 ? (dx < 0 ? 1 : -1) : 0;
  set_content_offset({(start_page + turn) * page, offset_.y}, true);
}

void ScrollView::set_document_view(const ViewPtr& view) {
  if (document_) document_->remove_from_superview();
  document_ = view;
  if (!view) return;
  add_subview(view);
  auto* layout = content_->layout() ? static_cast<QVBoxLayout*>(content_->layout()) : new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view->widget());
  // From here on the scroll area sizes the content to the visible width, in place of the size
  // given by set_content_size.
  area()->setWidgetResizable(true);
  if (!document_watch_) {
    document_watch_ = new DocumentWatch(content_);
    document_watch_->setParent(content_);
    content_->installEventFilter(document_watch_);
  }
  // The document's own layout changes are sent to its widget, not to content_, so it needs the
  // filter too.
  view->widget()->installEventFilter(document_watch_);
  document_watch_->fit();
}

}  // namespace pavonar::ui

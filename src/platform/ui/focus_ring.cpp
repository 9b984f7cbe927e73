#include "platform/ui/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace pavonar::ui {
namespace {

// How far the ring stands off the control, and how thick it is.
constexpr int kOffset = 3;
constexpr int kWidth = 2;

bool takes_tab(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

}  // namespace

FocusRing::FocusRing(QWidget* surface) : QWidget(surface), surface_(surface) {
  setObjectName("focusRing");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* focused) {
  if (focused && (focused == surface_ || !surface_->isAncestorOf(focused) || !takes_tab(focused)))
    focused = nullptr;
  if (focused != target_) {
    watch_chain(false);
    target_ = focused;
    watch_chain(true);
  }
  place();
}

// The control and every widget between it and the window: their moves, sizes and visibility
// change where the control shows.
void FocusRing::watch_chain(bool on) {
  if (!on) {
    for (auto& widget : watched_)
      if (widget) widget->removeEventFilter(this);
    watched_.clear();
    return;
  }
  for (QWidget* w = target_; w && w != surface_; w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_.emplace_back(w);
  }
}

void FocusRing::place() {
  if (!target_ || !target_->isVisibleTo(surface_) || target_->size().isEmpty()) {
    hide();
    return;
  }
  // Where the control can be seen: its rectangle with the ring's room, cut to each widget
  // around it (a scrolling part shows only what lies in its view).
  QRect area(target_->mapTo(surface_, QPoint(0, 0)), target_->size());
  area.adjust(-kOffset, -kOffset, kOffset, kOffset);
  for (QWidget* w = target_->parentWidget(); w && w != surface_; w = w->parentWidget())
    area &= QRect(w->mapTo(surface_, QPoint(0, 0)), w->size());
  area &= surface_->rect();
  if (area.width() <= 2 * kWidth || area.height() <= 2 * kWidth) {
    hide();
    return;
  }
  setGeometry(area);
  raise();
  show();
  update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
      if (watched == target_ && event->type() == QEvent::ParentChange) {
        watch_chain(false);
        watch_chain(true);
      }
      place();
      break;
    default:
      break;
  }
  return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Active, QPalette::Highlight), kWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const double half = kWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 5, 5);
}

}  // namespace pavonar::ui

#include "platform/ui/stack_view.h"

#include <QBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pavonar::ui {

StackView::StackView(StackAxis axis) : axis_(axis) {
  auto* box = new QBoxLayout(axis == StackAxis::vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight,
                             widget());
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
}

QBoxLayout* StackView::layout() const { return static_cast<QBoxLayout*>(widget()->layout()); }

void StackView::add_arranged_subview(const ViewPtr& view, int stretch, StackAlignment alignment) {
  if (!view) return;
  add_subview(view);
  Qt::Alignment align;
  bool vertical = axis_ == StackAxis::vertical;
  switch (alignment) {
    case StackAlignment::fill: break;
    case StackAlignment::center: align = vertical ? Qt::AlignHCenter : Qt::AlignVCenter; break;
    case StackAlignment::leading: align = vertical ? Qt::AlignLeft : Qt::AlignTop; break;
    case StackAlignment::trailing: align = vertical ? Qt::AlignRight : Qt::AlignBottom; break;
  }
  layout()->addWidget(view->widget(), stretch, align);
  arranged_.push_back(view);
}

void StackView::remove_arranged_subview(const ViewPtr& view) {
  auto it = std::find(arranged_.begin(), arranged_.end(), view);
  if (it == arranged_.end()) return;
  layout()->removeWidget(view->widget());
  arranged_.erase(it);
  view->remove_from_superview();
}

void StackView::add_spacing(double points) { layout()->addSpacing(int(std::lround(points))); }

void StackView::add_stretch(int stretch) { layout()->addStretch(stretch); }

void StackView::set_spacing(double points) { layout()->setSpacing(int(std::lround(points))); }

void StackView::set_layout_margins(double top, double left, double bottom, double right) {
  layout()->setContentsMargins(int(std::lround(left)), int(std::lround(top)), int(std::lround(right)),
                               int(std::lround(bottom)));
}

}  // namespace pavonar::ui

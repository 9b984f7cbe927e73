#include "platform/ui/view.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/queue.h"
#include "platform/ui/view_controller.h"

namespace pavonar::ui {

// Asks for a layout pass when Qt resizes the widget (a window resized by the user).
class View::ResizeWatch final : public QObject {
 public:
  explicit ResizeWatch(View* view) : view_(view) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) view_->set_needs_layout();
    return QObject::eventFilter(watched, event);
  }

 private:
  View* view_;
};

View::View() { adopt(new QWidget); }

View::View(QWidget* widget) {
  adopt(widget);
  QRect g = widget->geometry();
  frame_ = {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void View::adopt(QWidget* widget) {
  widget_ = widget;
  resize_watch_ = new ResizeWatch(this);
  resize_watch_->setParent(widget_);
  widget_->installEventFilter(resize_watch_);
}

View::~View() {
  widget_->removeEventFilter(resize_watch_);
  // Subviews that live on elsewhere keep their widgets.
  for (auto& subview : subviews_) subview->detach_widget();
  subviews_.clear();
  delete widget_;
}

QWidget* View::widget() const { return widget_; }

void View::set_frame(const Rect& frame) {
  bool resized = frame.size() != frame_.size();
  frame_ = frame;
  widget_->setGeometry(int(std::lround(frame.x)), int(std::lround(frame.y)),
                       int(std::lround(frame.width)), int(std::lround(frame.height)));
  if (resized) set_needs_layout();
}

void View::set_hidden(bool hidden) {
  hidden_ = hidden;
  apply_visibility();
}

void View::apply_visibility() {
  // A widget without a parent would show as a window of its own; it shows once placed.
  if (widget_->parentWidget()) widget_->setVisible(!hidden_);
}

void View::set_alpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  if (alpha_ >= 1.0) {
    widget_->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect;
    widget_->setGraphicsEffect(effect);
  }
  effect->setOpacity(alpha_);
}

void View::add_subview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
  auto keep = view;
  view->remove_from_superview();
  subviews_.push_back(view);
  view->superview_ = shared_as<View>();
  view->widget_->setParent(widget_);
  view->widget_->raise();
  view->apply_visibility();
}

void View::remove_from_superview() {
  auto parent = superview_.lock();
  superview_.reset();
  detach_widget();
  if (!parent) return;
  auto keep = shared_as<View>();
  std::erase_if(parent->subviews_, [this](const ViewPtr& v) { return v.get() == this; });
}

void View::detach_widget() { detach_widget_from(widget_->parentWidget()); }

void View::detach_widget_from(QWidget* parent) {
  if (!parent || widget_->parentWidget() != parent) return;
  widget_->hide();
  widget_->setParent(nullptr);
}

std::shared_ptr<View> View::view_with_tag(int tag) {
  if (tag_ == tag) return shared_as<View>();
  for (auto& subview : subviews_)
    if (auto found = subview->view_with_tag(tag)) return found;
  return nullptr;
}

void View::set_needs_layout() {
  if (needs_layout_) return;
  std::weak_ptr<Responder> weak = weak_from_this();
  if (weak.expired()) return;  // still being made; placing it asks again
  needs_layout_ = true;
  dispatch::dispatch_on_main([weak] {
    if (auto self = weak.lock()) std::static_pointer_cast<View>(self)->layout_if_needed();
  });
}

void View::layout_if_needed() {
  if (needs_layout_) {
    needs_layout_ = false;
    auto controller = view_controller();
    if (controller) controller->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller) controller->viewDidLayoutSubviews();
  }
  auto subviews = subviews_;
  for (auto& subview : subviews) subview->layout_if_needed();
}

}  // namespace pavonar::ui

/*
 * Ties a view's own state to the Qt widget that draws it. Setters store the state and push it to
 * the widget, while an event filter on the widget brings geometry changes, painting, clicks and
 * keys back to the view. Superviews hold their subviews strongly and are held weakly in return,
 * and the widget tree is kept in step with that. Layout requests are gathered into one pass on the
 * main queue, which runs from a view down to its subviews.
 */
#include "platform/ui/view.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/queue.h"
#include "platform/ui/qt_convert.h"
#include "platform/ui/tap_gesture_recognizer.h"
#include "platform/ui/view_controller.h"

namespace pavonar::ui {

// Watches the view's widget: a resize by Qt asks for a layout pass (a window resized by the
// user), a move or resize by a Qt layout updates the frame, the background is filled before
// the widget paints, and clicks and activation keys reach the gesture recognizers.
class View::EventWatch final : public QObject {
 public:
  explicit EventWatch(View* view) : view_(view) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Resize:
        view_->sync_frame_from_widget();
        view_->set_needs_layout();
        break;
      case QEvent::Move:
        view_->sync_frame_from_widget();
        break;
      case QEvent::Paint:
        paint_background();
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // Qt sends a double click in place of the second press, so two quick clicks give two taps.
        // Returning true keeps the event from the widget itself.
        if (wants_taps() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          view_->deliver_tap();
          return true;
        }
        break;
      case QEvent::KeyPress:
        if (wants_taps() && is_activation_key(*static_cast<QKeyEvent*>(event))) {
          view_->deliver_tap();
          return true;
        }
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool wants_taps() const { return view_->user_interaction_enabled_ && !view_->recognizers_.empty(); }
  static bool is_activation_key(const QKeyEvent& key) {
    // A key held down counts once, because its repeats are ignored.
    return !key.isAutoRepeat() &&
           (key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter);
  }
  // Runs inside the filter, before the widget handles the same paint event, so the widget's own
  // drawing lands on top of the fill.
  void paint_background() {
    if (!view_->background_color_) return;
    QPainter painter(view_->widget_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(*view_->background_color_));
    double r = view_->corner_radius_;
    painter.drawRoundedRect(QRectF(view_->widget_->rect()), r, r);
  }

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
  event_watch_ = new EventWatch(this);
  // As a child of the widget, the watch is deleted along with it.
  event_watch_->setParent(widget_);
  widget_->installEventFilter(event_watch_);
}

View::~View() {
  // Comes first, so that events Qt sends during the teardown no longer reach a view that is half
  // destroyed.
  widget_->removeEventFilter(event_watch_);
  // Subviews that live on elsewhere keep their widgets.
  for (auto& subview : subviews_) subview->detach_widget();
  // Subviews held only here go now and delete their own widgets. This must come before the line
  // below, since deleting a widget also deletes its child widgets.
  subviews_.clear();
  delete widget_;
}

QWidget* View::widget() const { return widget_; }

void View::set_frame(const Rect& frame) {
  bool resized = frame.size() != frame_.size();
  // Stored before setGeometry, because Qt may send the move and resize events from within that
  // call, and sync_frame_from_widget compares against this value. A width of 100.4 makes the
  // widget 100 wide; 100.4 rounds to 100 as well, so the fraction stays.
  frame_ = frame;
  widget_->setGeometry(int(std::lround(frame.x)), int(std::lround(frame.y)),
                       int(std::lround(frame.width)), int(std::lround(frame.height)));
  // Asked for here too, since Qt holds back the resize event of a hidden widget and sends none
  // when the rounded size stays the same, as from 100.2 to 100.4.
  if (resized) set_needs_layout();
}

void View::sync_frame_from_widget() {
  QRect g = widget_->geometry();
  // A frame set by code keeps its fractions while the widget sits where it put it.
  if (int(std::lround(frame_.x)) == g.x() && int(std::lround(frame_.y)) == g.y() &&
      int(std::lround(frame_.width)) == g.width() && int(std::lround(frame_.height)) == g.height())
    return;
  frame_ = {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void View::set_background_color(std::optional<Color> color) {
  background_color_ = color;
  widget_->update();
}

void View::set_corner_radius(double radius) {
  corner_radius_ = std::max(0.0, radius);
  widget_->update();
}

void View::set_accessibility_label(std::string label) {
  accessibility_label_ = std::move(label);
  refresh_accessibility();
}

void View::set_accessibility_hint(std::string hint) {
  accessibility_hint_ = std::move(hint);
  refresh_accessibility();
}

void View::refresh_accessibility() {
  widget_->setAccessibleName(to_qstring(accessibility_label_));
  widget_->setAccessibleDescription(to_qstring(accessibility_hint_));
}

void View::set_user_interaction_enabled(bool enabled) {
  user_interaction_enabled_ = enabled;
  apply_focus_policy();
}

void View::add_gesture_recognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer) {
  if (!recognizer) return;
  recognizer->view_ = this;
  recognizers_.push_back(recognizer);
  apply_focus_policy();
}

void View::apply_focus_policy() {
  // A view without recognizers keeps the focus policy its widget came with, such as that of a Qt
  // control.
  if (recognizers_.empty()) return;
  widget_->setFocusPolicy(user_interaction_enabled_ ? Qt::StrongFocus : Qt::NoFocus);
}

void View::deliver_tap() {
  if (!user_interaction_enabled_) return;
  // A recognizer's action may drop the last reference to this view or add another recognizer, so
  // both the view and a copy of the list are held for the loop.
  auto keep = weak_from_this().lock();
  auto recognizers = recognizers_;
  for (auto& recognizer : recognizers) recognizer->tap();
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
    // Qt deletes the old effect here. An opaque view goes without one, which spares drawing it
    // through an off-screen image.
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
  // Leaving the old superview first keeps a view in one list at a time. A subview added again to
  // the same superview ends up last, on top.
  view->remove_from_superview();
  subviews_.push_back(view);
  view->superview_ = shared_as<View>();
  view->widget_->setParent(subview_parent());
  view->widget_->raise();
  // Qt hides a widget when its parent changes, so it has to be shown again unless the view is
  // hidden.
  view->apply_visibility();
}

void View::remove_from_superview() {
  auto parent = superview_.lock();
  superview_.reset();
  detach_widget();
  if (!parent) return;
  // The superview's list may hold the last reference, and the erase still compares with `this`
  // while it runs.
  auto keep = shared_as<View>();
  std::erase_if(parent->subviews_, [this](const ViewPtr& v) { return v.get() == this; });
}

void View::detach_widget() { detach_widget_from(widget_->parentWidget()); }

void View::detach_widget_from(QWidget* parent) {
  // When the widget has meanwhile moved to a parent other than the given one, it is left where it
  // is.
  if (!parent || widget_->parentWidget() != parent) return;
  widget_->hide();
  widget_->setParent(nullptr);
}

std::shared_ptr<View> View::view_with_tag(int tag) {
  // Searches depth first, starting with this view. Tags start at 0, so a search for 0 from a view
  // whose tag was not set finds that view.
  if (tag_ == tag) return shared_as<View>();
  for (auto& subview : subviews_)
    if (auto found = subview->view_with_tag(tag)) return found;
  return nullptr;
}

void View::set_needs_layout() {
  // Several requests before the next loop turn end in a single pass.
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
    // Cleared before the hooks run, so that a request made during layout is not lost: it counts as
    // a new one and gets its own pass.
    needs_layout_ = false;
    auto controller = view_controller();
    if (controller) controller->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller) controller->viewDidLayoutSubviews();
  }
  // Subviews come after their superview, so one resized in layoutSubviews is laid out in this same
  // run. They are visited even when this view had nothing pending, and the copy allows layout code
  // to add or remove subviews.
  auto subviews = subviews_;
  for (auto& subview : subviews) subview->layout_if_needed();
}

}  // namespace pavonar::ui

/*
 * Moves a view's widget on or off screen by sliding its position or fading its opacity.
 * run_transition picks the animation from the transition kind. With or without animation, the end
 * goes through finish_later, which posts `done` to the main queue instead of calling it from
 * inside the caller or Qt's signal.
 */
#include "platform/ui/transition.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

#include <atomic>

#include "platform/dispatch/queue.h"
#include "platform/ui/view.h"

namespace pavonar::ui {
namespace {

std::atomic<bool> enabled{true};
constexpr int kDurationMs = 300;

void finish_later(std::function<void()> done) {
  dispatch::dispatch_on_main([done = std::move(done)] {
    if (done) done();
  });
}

QAbstractAnimation* slide(QWidget* widget, bool in) {
  QPoint rest = widget->pos();
  // The slide starts or ends just under the parent's lower edge: in a parent 600 high, a widget
  // resting at y = 0 enters from y = 600.
  QPoint below(rest.x(), widget->parentWidget() ? widget->parentWidget()->height() : widget->height());
  auto* animation = new QPropertyAnimation(widget, "pos", widget);
  animation->setDuration(kDurationMs);
  animation->setStartValue(in ? below : rest);
  animation->setEndValue(in ? rest : below);
  animation->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  return animation;
}

QAbstractAnimation* fade(QWidget* widget, bool in) {
  auto* effect = new QGraphicsOpacityEffect;
  // The widget owns the effect and deletes the one it had, including one that set_alpha installed.
  // That is why the view's alpha is applied again after a fade.
  widget->setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(widget);
  animation->setDuration(kDurationMs / 2);
  animation->setStartValue(in ? 0.0 : 1.0);
  animation->setEndValue(in ? 1.0 : 0.0);
  // With the effect as context, Qt drops the connection when the effect is deleted, so a
  // set_alpha(1.0) during the fade leaves no call on a dead effect.
  QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                   [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  return animation;
}

}  // namespace

void set_animations_enabled(bool on) { enabled = on; }
bool animations_enabled() { return enabled; }

void run_transition(View& view, Transition transition, bool animated, std::function<void()> done) {
  QWidget* widget = view.widget();
  if (!animated || !enabled || !widget->parentWidget()) {
    finish_later(std::move(done));
    return;
  }
  bool fading = transition == Transition::fade_in || transition == Transition::fade_out;
  bool in = transition == Transition::slide_in || transition == Transition::fade_in;
  QAbstractAnimation* animation = fading ? fade(widget, in) : slide(widget, in);
  std::weak_ptr<Responder> weak_view = view.weak_from_this();
  QObject::connect(animation, &QAbstractAnimation::finished, widget,
                   [weak_view, fading, done = std::move(done)] {
                     // The view's own alpha comes back once the fade is over.
                     auto self = std::static_pointer_cast<View>(weak_view.lock());
                     // An alpha of 1.0 removes the fade's effect; an alpha of 0.5 reuses it and
                     // sets it to 0.5.
                     if (fading && self) self->set_alpha(self->alpha());
                     finish_later(done);
                   });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace pavonar::ui

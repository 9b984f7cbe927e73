#include "platform/ui/switch.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPainter>

namespace pavonar::ui {

// A check box drawn as a switch: a rounded track with a knob, green when on.
class SwitchWidget final : public QCheckBox {
 public:
  explicit SwitchWidget(Switch* owner) : owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A click toggles the box, and so does assistive technology's toggle (without a click):
    // a state the owner did not set is the user's.
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
      if (on != owner_->on_) owner_->user_flipped(on);
    });
  }
  QSize sizeHint() const override {
    int h = fontMetrics().height() + 8;
    return {h * 2 - 4, h};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
      animateClick();
      return;
    }
    QCheckBox::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    double radius = track.height() / 2;
    QColor on_color(52, 199, 89);
    QColor off_color = palette().color(QPalette::Mid);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on_color : off_color);
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.drawRoundedRect(track, radius, radius);
    double knob = track.height() - 4;
    double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  }

 private:
  Switch* owner_;
};

Switch::Switch() : View(new SwitchWidget(this)) {}

void Switch::set_on(bool on, bool animated) {
  (void)animated;
  on_ = on;
  static_cast<QCheckBox*>(widget())->setChecked(on);
}

void Switch::set_enabled(bool enabled) {
  enabled_ = enabled;
  widget()->setEnabled(enabled);
}

bool Switch::toggle() {
  if (!enabled_ || !is_user_interaction_enabled()) return false;
  set_on(!on_);
  if (auto self = shared_as<Switch>()) actions_.send(self);
  return true;
}

void Switch::user_flipped(bool on) {
  if (!is_user_interaction_enabled()) {
    set_on(on_);  // back to the state it keeps
    return;
  }
  on_ = on;
  // The actions run a loop turn later: one may take the switch off the screen.
  std::weak_ptr<Responder> weak = weak_from_this();
  QMetaObject::invokeMethod(widget(), [weak] {
    if (auto self = std::static_pointer_cast<Switch>(weak.lock())) self->actions_.send(self);
  }, Qt::QueuedConnection);
}

}  // namespace pavonar::ui

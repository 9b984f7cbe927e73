#include "platform/ui/activity_indicator_view.h"

#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cmath>

#include "platform/ui/qt_convert.h"

namespace pavonar::ui {
namespace {

constexpr int kSpokes = 8;
constexpr int kStepMs = 100;

// Eight spokes, the leading one darkest, turned one spoke per step.
class SpinnerWidget final : public QWidget {
 public:
  SpinnerWidget(int side, const std::optional<Color>* color) : side_(side), color_(color) {
    setFixedSize(side, side);
    timer_.setInterval(kStepMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % kSpokes;
      update();
    });
  }
  void set_running(bool running) {
    if (running)
      timer_.start();
    else
      timer_.stop();
  }
  bool running() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = *color_ ? to_qcolor(**color_) : QColor(128, 128, 128);
    const double centre = side_ / 2.0;
    const double outer = side_ / 2.0 - 1;
    const double inner = outer * 0.45;
    for (int i = 0; i < kSpokes; ++i) {
      QColor spoke = base;
      spoke.setAlphaF(float(0.25 + 0.75 * ((i - step_ + kSpokes) % kSpokes) / double(kSpokes - 1)));
      painter.setPen(QPen(spoke, std::max(1.5, side_ / 10.0), Qt::SolidLine, Qt::RoundCap));
      const double angle = 2 * M_PI * i / kSpokes;
      painter.drawLine(QPointF(centre + inner * std::cos(angle), centre + inner * std::sin(angle)),
                       QPointF(centre + outer * std::cos(angle), centre + outer * std::sin(angle)));
    }
  }

 private:
  int side_;
  const std::optional<Color>* color_;
  QTimer timer_;
  int step_ = 0;
};

}  // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(new SpinnerWidget(style == ActivityIndicatorStyle::large ? 37 : 20, &color_)), style_(style) {
  set_user_interaction_enabled(false);
  set_hidden(true);
  refresh_accessibility();
}

void ActivityIndicatorView::start_animating() {
  animating_ = true;
  static_cast<SpinnerWidget*>(widget())->set_running(true);
  set_hidden(false);
}

void ActivityIndicatorView::stop_animating() {
  animating_ = false;
  static_cast<SpinnerWidget*>(widget())->set_running(false);
  set_hidden(true);
}

void ActivityIndicatorView::set_color(std::optional<Color> color) {
  color_ = color;
  widget()->update();
}

void ActivityIndicatorView::refresh_accessibility() {
  widget()->setAccessibleName(to_qstring(accessibility_label().empty() ? "In progress" : accessibility_label()));
  widget()->setAccessibleDescription(to_qstring(accessibility_hint()));
}

}  // namespace pavonar::ui

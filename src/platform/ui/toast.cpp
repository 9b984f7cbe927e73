#include "platform/ui/toast.h"

#include <QLabel>

#include <algorithm>
#include <chrono>

#include "platform/dispatch/queue.h"
#include "platform/ui/transition.h"

namespace pavonar::ui {
namespace {

constexpr double kMargin = 20;
constexpr int kMaxWidth = 280;

}  // namespace

ToastView::ToastView(std::string message, double seconds, ToastPosition position)
    : View(new QLabel), message_(std::move(message)), seconds_(seconds), position_(position) {
  auto* label = static_cast<QLabel*>(widget());
  label->setObjectName("toast");
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(message_));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setStyleSheet(
      "#toast { background: rgba(0, 0, 0, 180); color: white; border-radius: 10px; padding: 10px; }");
}

std::vector<std::shared_ptr<ToastView>> ToastView::shown_over(const View& view) {
  std::vector<std::shared_ptr<ToastView>> toasts;
  for (auto& subview : view.subviews())
    if (auto toast = std::dynamic_pointer_cast<ToastView>(subview)) toasts.push_back(toast);
  return toasts;
}

std::shared_ptr<ToastView> show_toast(const ViewPtr& view, std::string message, double seconds,
                                      ToastPosition position) {
  auto toast = std::make_shared<ToastView>(std::move(message), seconds, position);
  if (!view) return toast;
  QWidget* label = toast->widget();
  int available = int(std::max(0.0, view->frame().width - 2 * kMargin));
  label->setFixedWidth(std::min(kMaxWidth, std::max(available, 1)));
  label->adjustSize();
  double width = label->width();
  double height = label->height();
  double x = (view->frame().width - width) / 2;
  double y = position == ToastPosition::top      ? kMargin
             : position == ToastPosition::center ? (view->frame().height - height) / 2
                                                 : view->frame().height - height - kMargin;
  toast->set_frame({x, y, width, height});
  view->add_subview(toast);
  run_transition(*toast, Transition::fade_in, true, nullptr);

  std::weak_ptr<Responder> weak = toast;
  auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
  dispatch::main_queue()->after(delay, [weak] {
    auto self = std::static_pointer_cast<ToastView>(weak.lock());
    if (!self) return;
    run_transition(*self, Transition::fade_out, true, [self] { self->remove_from_superview(); });
  });
  return toast;
}

}  // namespace pavonar::ui

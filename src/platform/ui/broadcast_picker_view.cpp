#include "platform/ui/broadcast_picker_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <string_view>

#include "platform/dispatch/queue.h"
#include "platform/log/log.h"

namespace pavonar::ui {

BroadcastPickerView::BroadcastPickerView(std::shared_ptr<replaykit::BroadcastLauncher> launcher)
    : View(new QWidget), launcher_(std::move(launcher)) {
  auto* layout = new QVBoxLayout(widget());
  layout->setContentsMargins(0, 0, 0, 0);
  button_ = new QPushButton;
  button_->setObjectName("broadcastPickerButton");
  // Enter presses it as Space does, like the app's other buttons.
  button_->setAutoDefault(true);
  status_ = new QLabel;
  status_->setObjectName("broadcastStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignCenter);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  status_->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(button_);
  layout->addWidget(status_);
  QObject::connect(button_, &QPushButton::clicked, [this] { press(); });
  action_ = [this] { toggle(); };
  refresh();
}

std::shared_ptr<BroadcastPickerView> BroadcastPickerView::make(std::shared_ptr<replaykit::BroadcastLauncher> launcher) {
  auto picker = std::make_shared<BroadcastPickerView>(std::move(launcher));
  std::weak_ptr<Responder> weak = picker;
  picker->timer_ = dispatch::schedule_timer(std::chrono::milliseconds(500), true, [weak] {
    if (auto self = std::static_pointer_cast<BroadcastPickerView>(weak.lock())) self->refresh();
  });
  return picker;
}

BroadcastPickerView::~BroadcastPickerView() {
  if (timer_) timer_->invalidate();
}

void BroadcastPickerView::press() {
  if (action_) action_();
}

void BroadcastPickerView::toggle() {
  start_problem_.clear();
  if (launcher_->status().running) {
    launcher_->stop();
  } else if (!launcher_->start(start_problem_)) {
    log::error("%s", start_problem_.c_str());
  }
  refresh();
}

void BroadcastPickerView::refresh() {
  const auto status = launcher_->status();
  if (status.running) {
    show_state(true, running_text(status.state));
  } else if (!start_problem_.empty()) {
    show_state(false, "The broadcast could not start: " + start_problem_);
  } else if (!status.declined_reason.empty()) {
    show_state(false, status.declined_reason);
  } else if (status.failed_status) {
    show_state(false, log::format("The broadcast failed (exit status %d): ", *status.failed_status) +
                          status.failure_reason);
  } else {
    show_state(false, "Not broadcasting.");
  }
}

std::string BroadcastPickerView::running_text(const std::optional<replaykit::BroadcastState>& state) const {
  // Until the broadcast says how it goes, it is still starting.
  if (!state || state->screen == replaykit::ScreenState::starting) return kStartingText;
  if (state->screen == replaykit::ScreenState::choosing) return kChoosingText;
  std::string text = "Broadcasting.";
  if (!state->sound_problem.empty() && (!sound_wanted_ || sound_wanted_())) {
    // The sound source's reasons begin with what failed, which the sentence says already.
    std::string_view reason = state->sound_problem;
    constexpr std::string_view kFailed = "Sound capture failed: ";
    if (reason.starts_with(kFailed)) reason.remove_prefix(kFailed.size());
    text += " The TV gets no sound: " + std::string(reason);
    if (!text.ends_with('.')) text += '.';
  }
  return text + " The broadcast goes on when Pavonar is closed.";
}

void BroadcastPickerView::show_state(bool running, const std::string& status) {
  // Later, so the screen may take the picker away without pulling it from under this call.
  if (running_ && !running && on_end_) dispatch::main_queue()->async(on_end_);
  running_ = running;
  const std::string title = running ? kStopTitle : kStartTitle;
  if (title != button_title_) {
    button_title_ = title;
    button_->setText(QString::fromStdString(title));
    button_->setAccessibleName(QString::fromStdString(title));
  }
  if (status != status_text_) {
    status_text_ = status;
    status_->setText(QString::fromStdString(status));
    status_->setAccessibleName(QString::fromStdString(status));
  }
}

}  // namespace pavonar::ui

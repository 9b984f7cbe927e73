#include "platform/ui/segmented_control.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/ui/qt_convert.h"

namespace pavonar::ui {
namespace {

class SegmentButton final : public QPushButton {
 public:
  SegmentButton() {
    setCheckable(true);
    setAutoExclusive(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000")));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
      animateClick();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace

SegmentedControl::SegmentedControl(std::vector<std::string> titles) : titles_(std::move(titles)) {
  auto* layout = new QHBoxLayout(widget());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (size_t i = 0; i < titles_.size(); ++i) {
    auto* button = new SegmentButton;
    int segment = int(i);
    // Clicks and assistive technology's toggle both check the button: a checked segment
    // that is not the selected one is the user's choice.
    QObject::connect(button, &QPushButton::toggled, button, [this, segment](bool checked) {
      if (checked && segment != selected_) user_selected(segment);
    });
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  refresh_buttons();
}

std::string SegmentedControl::title_for_segment(int segment) const {
  if (segment < 0 || segment >= number_of_segments()) return {};
  return titles_[size_t(segment)];
}

void SegmentedControl::set_title_for_segment(std::string title, int segment) {
  if (segment < 0 || segment >= number_of_segments()) return;
  titles_[size_t(segment)] = std::move(title);
  refresh_buttons();
}

void SegmentedControl::set_selected_segment_index(int index) {
  selected_ = index >= 0 && index < number_of_segments() ? index : kNoSegment;
  refresh_buttons();
}

void SegmentedControl::set_enabled(bool enabled) {
  enabled_ = enabled;
  widget()->setEnabled(enabled);
}

bool SegmentedControl::select_segment(int segment) {
  if (!enabled_ || !is_user_interaction_enabled() || segment < 0 || segment >= number_of_segments())
    return false;
  bool changed = segment != selected_;
  set_selected_segment_index(segment);
  if (changed)
    if (auto self = shared_as<SegmentedControl>()) actions_.send(self);
  return true;
}

void SegmentedControl::user_selected(int segment) {
  if (!enabled_ || !is_user_interaction_enabled()) {
    refresh_buttons();
    return;
  }
  bool changed = segment != selected_;
  set_selected_segment_index(segment);
  if (!changed) return;
  // The actions run a loop turn later: one may take the control off the screen.
  std::weak_ptr<Responder> weak = weak_from_this();
  QMetaObject::invokeMethod(widget(), [weak] {
    if (auto self = std::static_pointer_cast<SegmentedControl>(weak.lock())) self->actions_.send(self);
  }, Qt::QueuedConnection);
}

void SegmentedControl::refresh_buttons() {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto* button = buttons_[i];
    button->setText(button_text(titles_[i]));
    button->setAccessibleName(to_qstring(titles_[i]));
    // An exclusive button cannot be unchecked while it is the checked one: "none" needs the
    // exclusivity lifted for a moment.
    button->setAutoExclusive(false);
    button->setChecked(int(i) == selected_);
    button->setAutoExclusive(true);
    // As in a group of radio buttons, Tab stops at the chosen segment alone (the first while
    // none is) and the arrows move the choice. Qt moves that stop to a segment that takes the
    // focus; it is put back on the chosen one here.
    bool stop = int(i) == selected_ || (selected_ == kNoSegment && i == 0);
    button->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

}  // namespace pavonar::ui

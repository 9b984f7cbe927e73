#include "platform/ui/sheet_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/ui/modal_layer.h"

namespace pavonar::ui {

namespace {
constexpr int kMargin = 20;
}

SheetPanel::SheetPanel(const std::string& object_name)
    : scroll_(new QScrollArea(this)), column_(new QWidget), title_(new QLabel(column_)), message_(new QLabel(column_)),
      button_area_(new QWidget(column_)) {
  setObjectName(QString::fromStdString(object_name));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString("#%1 { background: palette(window); }").arg(objectName()));

  // The column follows the sheet's width; a sheet too low for it scrolls.
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidget(column_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);

  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  QFont bold = title_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.25);
  title_->setFont(bold);
  message_->setTextFormat(Qt::PlainText);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  message_->setFocusPolicy(Qt::StrongFocus);

  new QBoxLayout(QBoxLayout::LeftToRight, button_area_);
  button_area_->layout()->setContentsMargins(0, 0, 0, 0);

  layout_ = new QVBoxLayout(column_);
  layout_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout_->addWidget(title_);
  layout_->addWidget(message_);
  layout_->addStretch();
  layout_->addWidget(button_area_);
}

void SheetPanel::set_title(const std::string& title) {
  title_->setText(QString::fromStdString(title));
  title_->setAccessibleName(title_->text());
  title_->setVisible(!title.empty());
}

void SheetPanel::set_message(const std::string& message) {
  message_->setText(QString::fromStdString(message));
  message_->setAccessibleName(message_->text());
  message_->setVisible(!message.empty());
}

void SheetPanel::set_body(QWidget* body) {
  body->setParent(column_);
  // After the message, in place of the stretch.
  layout_->insertWidget(2, body, 1);
}

void SheetPanel::set_buttons(const std::vector<std::string>& titles, std::optional<size_t> cancel_index) {
  for (auto* button : buttons_) delete button;
  buttons_.clear();
  auto* layout = button_area_->layout();
  for (size_t index = 0; index < titles.size(); ++index) {
    auto* button = new QPushButton(QString::fromStdString(titles[index]), button_area_);
    button->setAccessibleName(button->text());
    button->setFocusPolicy(Qt::StrongFocus);
    bool last = index + 1 == titles.size();
    button->setDefault(last);
    // Bold marks the action Enter presses, as in an alert.
    QFont font = button->font();
    font.setBold(last);
    button->setFont(font);
    mark_action(button, ActionRole::default_action, last);
    mark_action(button, ActionRole::cancel_action, cancel_index ? *cancel_index == index : last);
    QObject::connect(button, &QPushButton::clicked, this, [this, index] {
      QMetaObject::invokeMethod(this, [this, index] {
        if (on_click_) on_click_(index);
      }, Qt::QueuedConnection);
    });
    layout->addWidget(button);
    buttons_.push_back(button);
  }
  arrange_buttons();
}

void SheetPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange_buttons();
}

void SheetPanel::arrange_buttons() {
  auto* layout = static_cast<QBoxLayout*>(button_area_->layout());
  int needed = 0;
  int shown = 0;
  for (auto* button : buttons_) {
    if (button->isHidden()) continue;
    needed += button->sizeHint().width();
    ++shown;
  }
  if (shown > 1) needed += layout->spacing() * (shown - 1);
  int room = width() - 2 * kMargin;
  if (scroll_->verticalScrollBar()->isVisible()) room -= scroll_->verticalScrollBar()->width();
  layout->setDirection(needed <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void SheetPanel::set_button_shown(size_t index, bool shown) {
  if (index >= buttons_.size()) return;
  buttons_[index]->setVisible(shown);
  arrange_buttons();
}

QPushButton* SheetPanel::button_for(size_t index) const {
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

}  // namespace pavonar::ui

#include "platform/ui/sheet_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pavonar::ui {

SheetPanel::SheetPanel(const std::string& object_name)
    : title_(new QLabel(this)), message_(new QLabel(this)), button_area_(new QWidget(this)) {
  setObjectName(QString::fromStdString(object_name));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString("#%1 { background: palette(window); }").arg(objectName()));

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

  new QHBoxLayout(button_area_);
  button_area_->layout()->setContentsMargins(0, 0, 0, 0);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(20, 20, 20, 20);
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
  body->setParent(this);
  // After the message, in place of the stretch.
  layout_->insertWidget(2, body, 1);
}

void SheetPanel::set_buttons(const std::vector<std::string>& titles) {
  for (auto* button : buttons_) delete button;
  buttons_.clear();
  auto* layout = button_area_->layout();
  for (size_t index = 0; index < titles.size(); ++index) {
    auto* button = new QPushButton(QString::fromStdString(titles[index]), button_area_);
    button->setAccessibleName(button->text());
    button->setFocusPolicy(Qt::StrongFocus);
    button->setDefault(index + 1 == titles.size());
    QObject::connect(button, &QPushButton::clicked, this, [this, index] {
      QMetaObject::invokeMethod(this, [this, index] {
        if (on_click_) on_click_(index);
      }, Qt::QueuedConnection);
    });
    layout->addWidget(button);
    buttons_.push_back(button);
  }
}

QPushButton* SheetPanel::button_for(size_t index) const {
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

}  // namespace pavonar::ui

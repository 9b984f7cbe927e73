#include "platform/ui/alert_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/qt_convert.h"

namespace pavonar::ui {

AlertPanel::AlertPanel()
    : box_(new QWidget(this)), title_(new QLabel(box_)), message_(new QLabel(box_)),
      button_area_(new QWidget(box_)), text_field_(new QLineEdit(box_)) {
  setObjectName("alertPanel");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#alertPanel { background: rgba(0, 0, 0, 100); }");
  box_->setObjectName("alertBox");
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet("#alertBox { background: palette(window); border-radius: 12px; }");
  box_->setFixedWidth(270);

  // Alert texts carry names and models from the network: never read as markup.
  title_->setTextFormat(Qt::PlainText);
  message_->setTextFormat(Qt::PlainText);
  title_->setObjectName("alertTitle");
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  message_->setObjectName("alertMessage");
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* box_layout = new QVBoxLayout(box_);
  box_layout->addWidget(title_);
  box_layout->addWidget(message_);
  text_field_->setObjectName("alertTextField");
  text_field_->setVisible(false);
  box_layout->addWidget(text_field_);
  box_layout->addWidget(button_area_);

  auto* outer = new QVBoxLayout(this);
  outer->addStretch();
  outer->addWidget(box_, 0, Qt::AlignHCenter);
  outer->addStretch();
}

void AlertPanel::show_text(const std::string& title, const std::string& message) {
  title_->setText(QString::fromStdString(title));
  title_->setVisible(!title.empty());
  message_->setText(QString::fromStdString(message));
  message_->setVisible(!message.empty());
}

void AlertPanel::show_buttons(const std::vector<AlertButton>& buttons) {
  for (auto& [index, button] : buttons_) delete button;
  buttons_.clear();
  delete button_area_->layout();

  std::vector<size_t> order;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (!buttons[i].cancel) order.push_back(i);
  bool side_by_side = buttons.size() == 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].cancel) continue;
    if (side_by_side)
      order.insert(order.begin(), i);
    else
      order.push_back(i);
  }

  QBoxLayout* layout = side_by_side ? static_cast<QBoxLayout*>(new QHBoxLayout(button_area_))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(button_area_));
  layout->setContentsMargins(0, 0, 0, 0);
  for (size_t index : order) {
    const AlertButton& wanted = buttons[index];
    auto* button = new QPushButton(button_text(wanted.title), button_area_);
    button->setAccessibleName(QString::fromStdString(wanted.title));
    button->setEnabled(wanted.enabled);
    QFont font = button->font();
    font.setBold(wanted.cancel);
    button->setFont(font);
    if (wanted.destructive) button->setStyleSheet("color: #d0021b;");
    // Handled a loop turn later: the handler may rebuild the buttons.
    QObject::connect(button, &QPushButton::clicked, this, [this, index] {
      QMetaObject::invokeMethod(this, [this, index] {
        if (on_click_) on_click_(index);
      }, Qt::QueuedConnection);
    });
    layout->addWidget(button);
    buttons_.emplace_back(index, button);
  }
}

void AlertPanel::show_text_field(bool shown, bool digits) {
  text_field_->setVisible(shown);
  text_field_->setInputMethodHints(digits ? Qt::ImhDigitsOnly : Qt::ImhNone);
  if (shown) text_field_->setFocus();
}

QPushButton* AlertPanel::button_for(size_t index) const {
  for (auto& [i, button] : buttons_)
    if (i == index) return button;
  return nullptr;
}

}  // namespace pavonar::ui

#include "platform/ui/alert_panel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/ui/modal_layer.h"
#include "platform/ui/qt_convert.h"

namespace pavonar::ui {
namespace {

bool same_kind(const std::vector<AlertButton>& a, const std::vector<AlertButton>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].cancel != b[i].cancel || a[i].destructive != b[i].destructive) return false;
  return true;
}

}  // namespace

AlertPanel::AlertPanel()
    : scroll_(new QScrollArea(this)), box_(new QWidget), title_(new QLabel(box_)), message_(new QLabel(box_)),
      button_area_(new QWidget(box_)), text_field_(new QLineEdit(box_)) {
  setObjectName("alertPanel");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#alertPanel { background: rgba(0, 0, 0, 100); }");
  // With no action to focus (a disabled one only), the panel holds the focus itself, so no
  // key reaches the screen behind.
  setFocusPolicy(Qt::ClickFocus);
  box_->setObjectName("alertBox");
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet("#alertBox { background: palette(window); border-radius: 12px; }");

  scroll_->setObjectName("alertScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setStyleSheet("#alertScroll { background: transparent; }");
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidget(box_);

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
  auto* buttons_layout = new QBoxLayout(QBoxLayout::TopToBottom, button_area_);
  buttons_layout->setContentsMargins(0, 0, 0, 0);
}

void AlertPanel::show_text(const std::string& title, const std::string& message) {
  title_->setText(QString::fromStdString(title));
  title_->setVisible(!title.empty());
  message_->setText(QString::fromStdString(message));
  message_->setVisible(!message.empty());
  relayout();
}

void AlertPanel::show_buttons(const std::vector<AlertButton>& buttons) {
  if (!same_kind(buttons, shown_buttons_)) rebuild_buttons(buttons);
  shown_buttons_ = buttons;
  size_t default_index = buttons.size();
  for (size_t i = 0; i < buttons.size() && default_index == buttons.size(); ++i)
    if (!buttons[i].cancel) default_index = i;
  if (default_index == buttons.size())
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i].cancel) default_index = i;
  for (auto& [index, button] : buttons_) {
    const AlertButton& wanted = buttons[index];
    QString text = button_text(wanted.title);
    if (button->text() != text) button->setText(text);
    button->setAccessibleName(QString::fromStdString(wanted.title));
    button->setEnabled(wanted.enabled);
    // Bold marks the action Enter presses.
    if (button->font().bold() != (index == default_index)) {
      QFont font = button->font();
      font.setBold(index == default_index);
      button->setFont(font);
    }
    mark_action(button, ActionRole::default_action, index == default_index);
    mark_action(button, ActionRole::cancel_action, wanted.cancel);
  }
  arrange_buttons();
  relayout();
}

void AlertPanel::rebuild_buttons(const std::vector<AlertButton>& buttons) {
  for (auto& [index, button] : buttons_) delete button;
  buttons_.clear();
  // Drawn order: the actions in the order added, the cancel one last (first when side by side,
  // which arrange_buttons sees to).
  std::vector<size_t> order;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (!buttons[i].cancel) order.push_back(i);
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].cancel) order.push_back(i);
  for (size_t index : order) {
    const AlertButton& wanted = buttons[index];
    auto* button = new QPushButton(button_area_);
    button->setFocusPolicy(Qt::StrongFocus);
    if (wanted.destructive) button->setStyleSheet("color: #d0021b;");
    // Handled a loop turn later: the handler may rebuild the buttons.
    QObject::connect(button, &QPushButton::clicked, this, [this, index] {
      QMetaObject::invokeMethod(this, [this, index] {
        if (on_click_) on_click_(index);
      }, Qt::QueuedConnection);
    });
    buttons_.emplace_back(index, button);
  }
  side_by_side_ = false;
}

void AlertPanel::arrange_buttons() {
  auto* layout = static_cast<QBoxLayout*>(button_area_->layout());
  int inner = kBoxWidth;
  if (auto* box_layout = box_->layout()) {
    QMargins margins = box_layout->contentsMargins();
    inner -= margins.left() + margins.right();
  }
  int half = (inner - layout->spacing()) / 2;
  bool side_by_side = buttons_.size() == 2 &&
                      std::all_of(buttons_.begin(), buttons_.end(),
                                  [half](const auto& entry) { return entry.second->sizeHint().width() <= half; });
  while (layout->count() > 0) delete layout->takeAt(0);
  layout->setDirection(side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  side_by_side_ = side_by_side;
  std::vector<QPushButton*> drawn;
  for (auto& [index, button] : buttons_) drawn.push_back(button);
  // Side by side the cancel button comes first.
  if (side_by_side && shown_buttons_[buttons_.back().first].cancel) std::rotate(drawn.begin(), drawn.end() - 1, drawn.end());
  for (auto* button : drawn) layout->addWidget(button);
  // Tab follows the drawn order.
  for (size_t i = 1; i < drawn.size(); ++i) QWidget::setTabOrder(drawn[i - 1], drawn[i]);
}

void AlertPanel::show_text_field(bool shown, bool digits) {
  text_field_->setVisible(shown);
  text_field_->setInputMethodHints(digits ? Qt::ImhDigitsOnly : Qt::ImhNone);
  if (shown) text_field_->setFocus();
  relayout();
}

QPushButton* AlertPanel::button_for(size_t index) const {
  for (auto& [i, button] : buttons_)
    if (i == index) return button;
  return nullptr;
}

bool AlertPanel::leave() {
  if (!on_leave_) return false;
  on_leave_();
  return true;
}

void AlertPanel::mousePressEvent(QMouseEvent* event) {
  // The cover beside the box: a click there leaves an alert that may be left.
  if (event->button() == Qt::LeftButton && !scroll_->geometry().contains(event->position().toPoint()) &&
      leave()) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void AlertPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void AlertPanel::relayout() {
  QLayout* layout = box_->layout();
  layout->invalidate();
  int width = std::max(1, std::min(kBoxWidth, this->width() - 2 * kEdgeMargin));
  int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  height = std::max(height, layout->totalMinimumSize().height());
  box_->setFixedSize(width, height);
  layout->activate();

  int room = std::max(1, this->height() - 2 * kEdgeMargin);
  bool scrolls = height > room;
  scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  int frame_width = width + (scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0);
  int frame_height = std::min(height, room);
  scroll_->setGeometry((this->width() - frame_width) / 2, (this->height() - frame_height) / 2, frame_width,
                       frame_height);
}

}  // namespace pavonar::ui

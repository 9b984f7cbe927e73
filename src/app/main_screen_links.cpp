#include "app/main_screen_links.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace pavonar::app {

void narrowToTitle(QPushButton* button) {
  button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 12);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QPushButton* makeLinkButton(const LinkButton& link, const char* objectName) {
  const QString title = QString::fromStdString(link.title);
  auto* button = new QPushButton(title);
  button->setObjectName(objectName);
  button->setAccessibleName(title);
  if (!link.description.empty()) {
    button->setAccessibleDescription(QString::fromStdString(link.description));
    button->setToolTip(QString::fromStdString(link.description));
  }
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAutoDefault(false);
  narrowToTitle(button);
  auto action = link.action;
  QObject::connect(button, &QPushButton::clicked, [action] {
    if (action) action();
  });
  return button;
}

QWidget* makeLinkRow(const std::string& caption, const std::vector<LinkButton>& links, const char* objectName) {
  auto* row = new QWidget;
  row->setObjectName(objectName);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(2);
  if (!caption.empty()) {
    auto* label = new QLabel(QString::fromStdString(caption));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(label->text());
    column->addWidget(label);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addStretch(1);
  for (const auto& link : links) {
    const std::string name = std::string(objectName) + "." + link.title;
    buttons->addWidget(makeLinkButton(link, name.c_str()));
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  return row;
}

}  // namespace pavonar::app

#include "app/not_found_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/device_texts.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"

namespace pavonar::app {

NotFoundView::NotFoundView() : ui::View(new QWidget) {
  widget()->setObjectName("NotFoundView");
  auto* layout = new QVBoxLayout(widget());
  messageLabel = new QLabel(
      "No Roku found yet.\n\nPlease make sure that your Roku is switched on and connected to the same network as "
      "this computer.");
  messageLabel->setObjectName("notFoundLabel");
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setWordWrap(true);
  messageLabel->setAlignment(Qt::AlignCenter);
  messageLabel->setAccessibleName(messageLabel->text());
  connectButton = new QPushButton("Connect via QR Code");
  connectButton->setObjectName("connectButton");
  connectButton->setAccessibleName(connectButton->text());
  layout->addStretch(1);
  layout->addWidget(messageLabel);
  layout->addWidget(connectButton);
  layout->addStretch(1);
  QObject::connect(connectButton, &QPushButton::clicked, [this] { connectClicked(); });
}

void NotFoundView::connectClicked() {
  dispatch::dispatch_on_main([] { foundation::NotificationCenter::default_center().post(kConnectNotification); });
}

}  // namespace pavonar::app

#include "app/devices_view.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/device_texts.h"
#include "platform/device/device.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/net/wifi_network.h"

namespace pavonar::app {

std::string boundedText(const std::string& text, std::size_t limit) {
  const QString whole = QString::fromStdString(text);
  if (static_cast<std::size_t>(whole.size()) <= limit) return text;
  QString cut = whole.left(static_cast<qsizetype>(limit));
  if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
  return (cut + QString::fromUtf8("…")).toStdString();
}

DevicesView::DevicesView() : ui::View(new QWidget) {
  widget()->setObjectName("DevicesView");
  auto* layout = new QVBoxLayout(widget());
  ssidLabel = new QLabel;
  ssidLabel->setObjectName("ssidLabel");
  ssidLabel->setTextFormat(Qt::PlainText);
  tableView = new QListWidget;
  tableView->setObjectName("devicesTable");
  tableView->setAccessibleName("Devices");
  tableView->setTextElideMode(Qt::ElideRight);
  tableView->setWordWrap(false);
  tableView->setUniformItemSizes(false);
  layout->addWidget(ssidLabel);
  layout->addWidget(tableView, 1);
  // A click, or Enter / Space on the focused row.
  QObject::connect(tableView, &QListWidget::itemClicked,
                   [this](QListWidgetItem* item) { didSelectRow(tableView->row(item)); });
  QObject::connect(tableView, &QListWidget::itemActivated,
                   [this](QListWidgetItem* item) { didSelectRow(tableView->row(item)); });
}

void DevicesView::initialize(std::vector<discovery::ConnectableDevicePtr> list) {
  devices = std::move(list);
  std::string label = net::wifi_network_name("en0").value_or("");
  if (label.empty()) label = device::platform_at_least(13) ? "Connected" : "(Not connected to Wi-Fi)";
  label = boundedText(label, kMaxShownLength);
  ssidLabel->setText(QString::fromStdString(label));
  ssidLabel->setAccessibleName(QString::fromStdString(label));
  reloadData();
}

std::string DevicesView::rowTitle(int row) const {
  if (row < 0 || row > static_cast<int>(devices.size())) return {};
  if (row == static_cast<int>(devices.size())) return kConnectRowTitle;
  return boundedText(devices[static_cast<std::size_t>(row)]->friendlyName().value_or(""), kMaxShownLength);
}

std::string DevicesView::rowSubtitle(int row) const {
  if (row < 0 || row >= static_cast<int>(devices.size())) return {};
  return boundedText(rowModelText(*devices[static_cast<std::size_t>(row)]), kMaxShownLength);
}

void DevicesView::reloadData() {
  const int current = tableView->currentRow();
  tableView->clear();
  for (int row = 0; row < numberOfRows(); ++row) {
    const QString title = QString::fromStdString(rowTitle(row));
    const QString subtitle = QString::fromStdString(rowSubtitle(row));
    // QListWidget draws item text as plain text, never as markup.
    auto* item = new QListWidgetItem(subtitle.isEmpty() ? title : title + "\n" + subtitle);
    item->setData(Qt::AccessibleTextRole, title);
    item->setData(Qt::AccessibleDescriptionRole, subtitle);
    item->setToolTip(subtitle.isEmpty() ? title : title + " — " + subtitle);
    tableView->addItem(item);
  }
  if (current >= 0 && current < numberOfRows()) tableView->setCurrentRow(current, QItemSelectionModel::NoUpdate);
}

void DevicesView::didSelectRow(int row) {
  if (row < 0 || row >= numberOfRows()) return;
  tableView->clearSelection();
  // Posted from the main queue, not from inside the list's own signal: what it starts may
  // replace this view.
  if (row == static_cast<int>(devices.size())) {
    dispatch::dispatch_on_main([] { foundation::NotificationCenter::default_center().post(kConnectNotification); });
    return;
  }
  auto device = devices[static_cast<std::size_t>(row)];
  auto info = selectionUserInfo(*device);
  dispatch::dispatch_on_main([device, info] {
    foundation::NotificationCenter::default_center().post(kDidSelectDeviceNotification, device, info);
  });
}

}  // namespace pavonar::app

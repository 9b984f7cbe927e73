#include "app/devices_view.h"

#include <QLabel>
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
  tableView = std::make_shared<ui::TableView>();
  tableView->widget()->setObjectName("devicesTable");
  tableView->widget()->setAccessibleName("Devices");
  add_subview(tableView);
  layout->addWidget(ssidLabel);
  layout->addWidget(tableView->widget(), 1);
}

void DevicesView::initialize(std::vector<discovery::ConnectableDevicePtr> list) {
  devices = std::move(list);
  std::string label = net::wifi_network_name("en0").value_or("");
  if (label.empty() && !device::platform_at_least(13))
    label = "(Not connected to Wi-Fi)";
  else if (label.empty())
    label = net::link_kind("en0") == net::LinkKind::cable ? kConnectedByCable : "Connected";
  label = boundedText(label, kMaxShownLength);
  ssidLabel->setText(QString::fromStdString(label));
  ssidLabel->setAccessibleName(QString::fromStdString(label));
  auto self = shared_as<DevicesView>();
  tableView->set_data_source(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->set_delegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView->reload_data();
}

std::string DevicesView::rowTitle(int row) const {
  if (row < 0 || row > static_cast<int>(devices.size())) return {};
  if (row == static_cast<int>(devices.size())) return kConnectRowTitle;
  return devices[static_cast<std::size_t>(row)]->friendlyName().value_or("");
}

std::string DevicesView::rowSubtitle(int row) const {
  if (row < 0 || row >= static_cast<int>(devices.size())) return {};
  return rowModelText(*devices[static_cast<std::size_t>(row)]);
}

int DevicesView::tableViewNumberOfRowsInSection(ui::TableView&, int) { return numberOfRows(); }

ui::TableViewCellPtr DevicesView::tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = table.dequeue_reusable_cell_with_identifier("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::subtitle, "Cell");
  const bool connectRow = path.row == static_cast<int>(devices.size());
  cell->text_label()->set_text(rowTitle(path.row));
  cell->detail_text_label()->set_text(rowSubtitle(path.row));
  cell->image_view()->set_image(connectRow ? kConnectRowImage : kDeviceRowImage);
  cell->set_tint_color(ui::Color::black());
  cell->set_background_color(ui::Color::clear());
  return cell;
}

void DevicesView::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
  table.deselect_row_at_index_path(path, true);
  didSelectRow(path.row);
}

void DevicesView::didSelectRow(int row) {
  if (row < 0 || row >= numberOfRows()) return;
  // Posted from the main queue, not from inside the table's own call: what it starts may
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

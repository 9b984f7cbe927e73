#pragma once
// The device list: one row per found device (the "cast" image, its name, and its model as
// the subtitle on a line of its own), then "Connect via QR Code" with the "746-plus-circle"
// image. Choosing a device posts "didSelectDevice" with the device; the last row posts
// "connect"; either way the row is deselected again (animated). Names come from the network:
// they are shown as plain text, elided to the row's width, and read whole by assistive
// technology and in the row's tooltip.

#include <memory>
#include <string>
#include <vector>

#include "discovery/connectable_device.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view.h"

class QLabel;

namespace pavonar::app {

class DevicesView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* kConnectRowTitle = "Connect via QR Code";
  static constexpr const char* kDeviceRowImage = "cast";
  static constexpr const char* kConnectRowImage = "746-plus-circle";
  // The network heading of a computer on a cable, which has no Wi-Fi name to show.
  static constexpr const char* kConnectedByCable = "Connected by cable";
  // Longest network name shown; longer ones end in "…".
  static constexpr std::size_t kMaxShownLength = 80;

  DevicesView();

  // Keeps the devices, sets the network label (the Wi-Fi name, else whether the computer is
  // connected by cable) and reloads the rows.
  void initialize(std::vector<discovery::ConnectableDevicePtr> devices);

  // Rows: the devices, then the connect row.
  int numberOfRows() const { return static_cast<int>(devices.size()) + 1; }
  std::string rowTitle(int row) const;
  std::string rowSubtitle(int row) const;
  // What choosing the row posts.
  void didSelectRow(int row);

  // The table's data source and delegate.
  int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                      const ui::IndexPath& indexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

  std::vector<discovery::ConnectableDevicePtr> devices;
  QLabel* ssidLabel;
  ui::TableViewPtr tableView;
};

// `text` cut to `limit` characters (whole UTF-8 sequences), "…" appended when cut.
std::string boundedText(const std::string& text, std::size_t limit);

}  // namespace pavonar::app

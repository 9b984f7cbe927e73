#pragma once
// The device list: one row per found device (its name, and its model as the subtitle), then
// "Connect via QR Code". Choosing a device posts "didSelectDevice" with the device; the last
// row posts "connect". Names come from the network: they are shown as plain text and cut to
// a bounded length, and every row exposes its title to assistive technology as its name.

#include <string>
#include <vector>

#include "discovery/connectable_device.h"
#include "platform/ui/view.h"

class QLabel;
class QListWidget;

namespace pavonar::app {

class DevicesView : public ui::View {
 public:
  static constexpr const char* kConnectRowTitle = "Connect via QR Code";
  // Longest name or model text shown; longer ones end in "…".
  static constexpr std::size_t kMaxShownLength = 80;

  DevicesView();

  // Keeps the devices, sets the network label and reloads the rows.
  void initialize(std::vector<discovery::ConnectableDevicePtr> devices);

  // Rows: the devices, then the connect row.
  int numberOfRows() const { return static_cast<int>(devices.size()) + 1; }
  std::string rowTitle(int row) const;
  std::string rowSubtitle(int row) const;
  // What choosing the row does (a click, or Enter on the focused row).
  void didSelectRow(int row);

  std::vector<discovery::ConnectableDevicePtr> devices;
  QLabel* ssidLabel;
  QListWidget* tableView;

 private:
  void reloadData();
};

// `text` cut to `limit` characters (whole UTF-8 sequences), "…" appended when cut.
std::string boundedText(const std::string& text, std::size_t limit);

}  // namespace pavonar::app

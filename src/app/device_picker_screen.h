#pragma once
// The desktop's forms of the device layer's picker: the table in a navigation controller
// (title, "Cancel", one row per device) presented over the key window's root screen, and
// the action sheet as an action-sheet alert. The app installs it at launch.

#include <memory>

#include "discovery/device_picker.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view_controller.h"

namespace pavonar::app {

// The table form's screen: its rows are the picker's.
class DevicePickerTableViewController : public ui::TableViewController {
 public:
  explicit DevicePickerTableViewController(std::weak_ptr<discovery::DevicePicker> picker);
  int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                      const ui::IndexPath& indexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 private:
  std::weak_ptr<discovery::DevicePicker> picker_;
};

class DevicePickerScreenPresenter : public discovery::DevicePickerPresenter {
 public:
  bool presentTable(const discovery::DevicePickerPtr& picker, const std::string& title,
                    const std::string& cancelTitle, bool animated) override;
  bool presentActionSheet(const discovery::DevicePickerPtr& picker, const std::string& title,
                          const std::vector<std::string>& buttons, const std::string& cancelTitle,
                          bool animated) override;
  void reloadTable() override;
  void dismiss(bool animated) override;

  // What is shown now (for tests): the navigation controller of the table form, or the sheet.
  ui::ViewControllerPtr shown() const { return shown_; }

 private:
  bool present(const ui::ViewControllerPtr& controller, bool animated);

  ui::ViewControllerPtr shown_;
  std::shared_ptr<DevicePickerTableViewController> table_;
};

}  // namespace pavonar::app

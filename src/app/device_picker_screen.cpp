#include "app/device_picker_screen.h"

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/button.h"
#include "platform/ui/window.h"

namespace pavonar::app {

DevicePickerTableViewController::DevicePickerTableViewController(std::weak_ptr<discovery::DevicePicker> picker)
    : picker_(std::move(picker)) {}

int DevicePickerTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  auto picker = picker_.lock();
  return picker ? picker->tableNumberOfRows() : 0;
}

ui::TableViewCellPtr DevicePickerTableViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                                     const ui::IndexPath& path) {
  auto cell = tableView.dequeue_reusable_cell_with_identifier("connectPickerCell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::subtitle, "connectPickerCell");
  discovery::DevicePickerRow row;
  if (auto picker = picker_.lock()) row = picker->tableRow(path.row);
  cell->text_label()->set_text(row.text);
  cell->detail_text_label()->set_text(row.detail);
  cell->set_accessory_type(row.checked ? ui::TableViewCellAccessoryType::checkmark
                                       : ui::TableViewCellAccessoryType::none);
  return cell;
}

void DevicePickerTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                                                       const ui::IndexPath& path) {
  tableView.deselect_row_at_index_path(path, true);
  if (auto picker = picker_.lock()) picker->tableDidSelectRow(path.row);
}

bool DevicePickerScreenPresenter::present(const ui::ViewControllerPtr& controller, bool animated) {
  auto window = ui::Window::key_window();
  auto root = window ? window->root_view_controller() : nullptr;
  if (!root) return false;
  root->present_view_controller(controller, animated);
  if (controller->presenting_view_controller() != root) return false;
  shown_ = controller;
  return true;
}

bool DevicePickerScreenPresenter::presentTable(const discovery::DevicePickerPtr& picker, const std::string& title,
                                               const std::string& cancelTitle, bool animated) {
  table_ = std::make_shared<DevicePickerTableViewController>(picker);
  table_->set_title(title);
  auto cancel = std::make_shared<ui::Button>(cancelTitle);
  cancel->set_cancel_action(true);
  std::weak_ptr<discovery::DevicePicker> weak = picker;
  cancel->add_action([weak](const ui::ButtonPtr& sender) {
    if (auto p = weak.lock()) p->dismissPicker(sender);
  });
  table_->navigation_item().left_bar_button = cancel;
  // The picker keeps looking while it is shown: a small grey spinner says so.
  auto searching = std::make_shared<ui::ActivityIndicatorView>();
  searching->set_color(ui::Color::gray());
  searching->set_accessibility_label("Searching for devices");
  searching->start_animating();
  table_->navigation_item().right_bar_view = searching;
  auto navigation = std::make_shared<ui::NavigationController>(table_);
  if (!present(navigation, animated)) {
    table_.reset();
    return false;
  }
  return true;
}

bool DevicePickerScreenPresenter::presentActionSheet(const discovery::DevicePickerPtr& picker,
                                                     const std::string& title,
                                                     const std::vector<std::string>& buttons,
                                                     const std::string& cancelTitle, bool animated) {
  auto sheet = ui::AlertController::make(title, "", ui::AlertControllerStyle::action_sheet);
  std::weak_ptr<discovery::DevicePicker> weak = picker;
  for (size_t i = 0; i < buttons.size(); ++i)
    sheet->add_action(ui::AlertAction::make(buttons[i], ui::AlertActionStyle::default_style,
                                            [weak, i](const ui::AlertActionPtr&) {
                                              if (auto p = weak.lock()) p->actionSheetClickedButtonAtIndex(int(i));
                                            }));
  sheet->add_action(ui::AlertAction::make(cancelTitle, ui::AlertActionStyle::cancel, [weak](const ui::AlertActionPtr&) {
    if (auto p = weak.lock()) p->actionSheetCancel();
  }));
  return present(sheet, animated);
}

void DevicePickerScreenPresenter::reloadTable() {
  if (table_ && table_->is_view_loaded()) table_->table_view()->reload_data();
}

void DevicePickerScreenPresenter::dismiss(bool animated) {
  auto shown = std::move(shown_);
  table_.reset();
  // A sheet tapped by the user has gone already.
  if (shown && shown->presenting_view_controller()) shown->dismiss_view_controller(animated);
}

}  // namespace pavonar::app

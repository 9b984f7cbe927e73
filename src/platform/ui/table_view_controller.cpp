#include "platform/ui/table_view_controller.h"

namespace pavonar::ui {

std::shared_ptr<TableView> TableViewController::table_view() {
  return std::static_pointer_cast<TableView>(view());
}

void TableViewController::loadView() {
  auto table = std::make_shared<TableView>(style_);
  auto self = shared_as<TableViewController>();
  table->set_data_source(std::static_pointer_cast<TableViewDataSource>(self));
  table->set_delegate(std::static_pointer_cast<TableViewDelegate>(self));
  set_view(table);
}

void TableViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (loaded_once_) return;
  loaded_once_ = true;
  table_view()->reload_data();
}

}  // namespace pavonar::ui

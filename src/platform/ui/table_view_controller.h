#pragma once
// A view controller whose view is a table view, of which it is the data source and the
// delegate; subclasses answer the table's questions. A static table keeps its cells and
// hands the same ones out at every load.

#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

namespace pavonar::ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(TableViewStyle style = TableViewStyle::plain) : style_(style) {}

  // The view, as its table (loads it on first use).
  std::shared_ptr<TableView> table_view();

  int tableViewNumberOfRowsInSection(TableView& tableView, int section) override {
    (void)tableView, (void)section;
    return 0;
  }
  TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) override {
    (void)tableView, (void)indexPath;
    return nullptr;
  }

 protected:
  void loadView() override;
  // The first appearance loads the table.
  void viewWillAppear(bool animated) override;

 private:
  TableViewStyle style_;
  bool loaded_once_ = false;
};

}  // namespace pavonar::ui

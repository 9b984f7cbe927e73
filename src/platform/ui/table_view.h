#pragma once
// A table view: rows in sections, asked of a data source, with a delegate told of
// selections; scrolls vertically when the rows do not fit. Rows are TableViewCells (see
// there for how they draw and what assistive technology reads). Data source and delegate are
// held weakly.
//
// A tap on a selectable row (click, Space or Enter, assistive technology's press, or
// tap_row) selects it and tells the delegate; the delegate deselects it when it wants.
// reload_data asks the data source again for everything; cells of the last load that the
// data source does not take back through dequeue_reusable_cell_with_identifier are dropped.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/index_path.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/view.h"

class QLabel;
class QVBoxLayout;

namespace pavonar::ui {

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView& tableView) {
    (void)tableView;
    return 1;
  }
  virtual int tableViewNumberOfRowsInSection(TableView& tableView, int section) = 0;
  // A cell for the row; none shows an empty row (and logs, as it is a fault of the program).
  virtual TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& tableView,
                                                          const IndexPath& indexPath) = 0;
  // Shown above and below the section's rows; empty for none.
  virtual std::string tableViewTitleForHeaderInSection(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return {};
  }
  virtual std::string tableViewTitleForFooterInSection(TableView& tableView, int section) {
    (void)tableView, (void)section;
    return {};
  }
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual void tableViewDidSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
    (void)tableView, (void)indexPath;
  }
  // Right before the cell is put on screen by a load.
  virtual void tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                         const IndexPath& indexPath) {
    (void)tableView, (void)cell, (void)indexPath;
  }
};

enum class TableViewStyle { plain, grouped };

class TableView : public View {
 public:
  explicit TableView(TableViewStyle style = TableViewStyle::plain);
  ~TableView() override;

  TableViewStyle style() const { return style_; }
  std::shared_ptr<TableViewDataSource> data_source() const { return data_source_.lock(); }
  void set_data_source(std::weak_ptr<TableViewDataSource> data_source) { data_source_ = std::move(data_source); }
  std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
  void set_delegate(std::weak_ptr<TableViewDelegate> delegate) { delegate_ = std::move(delegate); }

  void reload_data();
  // As of the last load.
  int number_of_sections() const { return int(cells_.size()); }
  int number_of_rows_in_section(int section) const;
  std::string title_for_header_in_section(int section) const;
  std::string title_for_footer_in_section(int section) const;
  TableViewCellPtr cell_for_row_at_index_path(const IndexPath& indexPath) const;
  std::optional<IndexPath> index_path_for_cell(const TableViewCell& cell) const;
  std::vector<TableViewCellPtr> visible_cells() const;
  // During a load: a cell of the last load with this identifier, or nullptr.
  TableViewCellPtr dequeue_reusable_cell_with_identifier(const std::string& identifier);

  std::optional<IndexPath> index_path_for_selected_row() const;
  // Without telling the delegate.
  void select_row_at_index_path(const IndexPath& indexPath, bool animated);
  void deselect_row_at_index_path(const IndexPath& indexPath, bool animated);
  // What a tap on the row does. False when there is no such row or it cannot be selected.
  bool tap_row(const IndexPath& indexPath);
  // The first row whose text (or accessibility label) is `name`, as a screen reader finds it.
  std::optional<IndexPath> index_path_for_row_named(const std::string& name) const;

 protected:
  QWidget* subview_parent() const override;

 private:
  void clear_rows();
  QLabel* add_caption(const std::string& text, bool header);

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> data_source_;
  std::weak_ptr<TableViewDelegate> delegate_;
  QWidget* content_;
  QVBoxLayout* rows_layout_;
  std::vector<std::vector<TableViewCellPtr>> cells_;
  std::vector<std::pair<std::string, std::string>> captions_;  // header, footer per section
  std::vector<QLabel*> caption_widgets_;
  std::multimap<std::string, TableViewCellPtr> reusable_;
};

using TableViewPtr = std::shared_ptr<TableView>;

}  // namespace pavonar::ui

#include "platform/ui/table_view.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "platform/ui/qt_convert.h"

namespace pavonar::ui {

TableView::TableView(TableViewStyle style)
    : View(new QScrollArea), style_(style), content_(new QWidget), rows_layout_(new QVBoxLayout(content_)) {
  auto* area = static_cast<QScrollArea*>(widget());
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  area->setFocusPolicy(Qt::NoFocus);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(0);
  rows_layout_->addStretch(1);
  area->setWidget(content_);
}

TableView::~TableView() {
  // The rows' widgets belong to their cells, which may outlive the table.
  clear_rows();
  reusable_.clear();
}

QWidget* TableView::subview_parent() const { return content_; }

QLabel* TableView::add_caption(const std::string& text, bool header) {
  auto* caption = new QLabel;
  caption->setTextFormat(Qt::PlainText);
  caption->setWordWrap(true);
  caption->setText(to_qstring(text));
  caption->setContentsMargins(16, header ? 18 : 6, 16, 6);
  QFont font = caption->font();
  if (header) font.setBold(true);
  caption->setFont(font);
  rows_layout_->insertWidget(rows_layout_->count() - 1, caption);
  caption->show();
  caption_widgets_.push_back(caption);
  return caption;
}

void TableView::clear_rows() {
  for (auto& section : cells_)
    for (auto& cell : section) {
      rows_layout_->removeWidget(cell->widget());
      cell->on_activate_ = nullptr;
      cell->remove_from_superview();
    }
  cells_.clear();
  captions_.clear();
  for (QLabel* caption : caption_widgets_) delete caption;
  caption_widgets_.clear();
}

void TableView::reload_data() {
  auto keep = shared_as<TableView>();
  reusable_.clear();
  for (auto& section : cells_)
    for (auto& cell : section)
      if (!cell->reuse_identifier().empty()) reusable_.emplace(cell->reuse_identifier(), cell);
  clear_rows();

  auto source = data_source();
  if (!source) return;
  auto delegate = this->delegate();
  int sections = std::max(0, source->numberOfSectionsInTableView(*this));
  for (int s = 0; s < sections; ++s) {
    std::string header = source->tableViewTitleForHeaderInSection(*this, s);
    std::string footer = source->tableViewTitleForFooterInSection(*this, s);
    captions_.emplace_back(header, footer);
    if (!header.empty()) add_caption(header, true);
    else if (style_ == TableViewStyle::grouped && s > 0) add_caption("", true);
    cells_.emplace_back();
    int rows = std::max(0, source->tableViewNumberOfRowsInSection(*this, s));
    for (int r = 0; r < rows; ++r) {
      IndexPath path{s, r};
      auto cell = source->tableViewCellForRowAtIndexPath(*this, path);
      if (!cell) {
        log::warning("The table's data source gave no cell for row %d of section %d", r, s);
        cell = std::make_shared<TableViewCell>();
      }
      // A cell taken back or kept by the data source is not dropped with the others.
      for (auto it = reusable_.begin(); it != reusable_.end();)
        it = it->second == cell ? reusable_.erase(it) : std::next(it);
      cell->refresh_layout();
      if (delegate) delegate->tableViewWillDisplayCellForRowAtIndexPath(*this, *cell, path);
      add_subview(cell);
      rows_layout_->insertWidget(rows_layout_->count() - 1, cell->widget());
      std::weak_ptr<Responder> weak_table = weak_from_this();
      TableViewCell* raw = cell.get();
      cell->on_activate_ = [weak_table, raw] {
        auto table = std::static_pointer_cast<TableView>(weak_table.lock());
        if (!table) return;
        if (auto where = table->index_path_for_cell(*raw)) table->tap_row(*where);
      };
      cells_.back().push_back(cell);
    }
    if (!footer.empty()) add_caption(footer, false);
  }
  reusable_.clear();
}

int TableView::number_of_rows_in_section(int section) const {
  if (section < 0 || section >= number_of_sections()) return 0;
  return int(cells_[size_t(section)].size());
}

std::string TableView::title_for_header_in_section(int section) const {
  if (section < 0 || size_t(section) >= captions_.size()) return {};
  return captions_[size_t(section)].first;
}

std::string TableView::title_for_footer_in_section(int section) const {
  if (section < 0 || size_t(section) >= captions_.size()) return {};
  return captions_[size_t(section)].second;
}

TableViewCellPtr TableView::cell_for_row_at_index_path(const IndexPath& indexPath) const {
  if (indexPath.row < 0 || indexPath.row >= number_of_rows_in_section(indexPath.section)) return nullptr;
  return cells_[size_t(indexPath.section)][size_t(indexPath.row)];
}

std::optional<IndexPath> TableView::index_path_for_cell(const TableViewCell& cell) const {
  for (size_t s = 0; s < cells_.size(); ++s)
    for (size_t r = 0; r < cells_[s].size(); ++r)
      if (cells_[s][r].get() == &cell) return IndexPath{int(s), int(r)};
  return std::nullopt;
}

std::vector<TableViewCellPtr> TableView::visible_cells() const {
  std::vector<TableViewCellPtr> all;
  for (auto& section : cells_) all.insert(all.end(), section.begin(), section.end());
  return all;
}

TableViewCellPtr TableView::dequeue_reusable_cell_with_identifier(const std::string& identifier) {
  auto it = reusable_.find(identifier);
  if (it == reusable_.end()) return nullptr;
  auto cell = it->second;
  reusable_.erase(it);
  cell->set_selected(false);
  return cell;
}

std::optional<IndexPath> TableView::index_path_for_selected_row() const {
  for (size_t s = 0; s < cells_.size(); ++s)
    for (size_t r = 0; r < cells_[s].size(); ++r)
      if (cells_[s][r]->is_selected()) return IndexPath{int(s), int(r)};
  return std::nullopt;
}

void TableView::select_row_at_index_path(const IndexPath& indexPath, bool animated) {
  auto cell = cell_for_row_at_index_path(indexPath);
  if (!cell) return;
  for (auto& other : visible_cells())
    if (other != cell) other->set_selected(false, animated);
  cell->set_selected(true, animated);
}

void TableView::deselect_row_at_index_path(const IndexPath& indexPath, bool animated) {
  if (auto cell = cell_for_row_at_index_path(indexPath)) cell->set_selected(false, animated);
}

bool TableView::tap_row(const IndexPath& indexPath) {
  auto cell = cell_for_row_at_index_path(indexPath);
  if (!cell || !cell->is_selectable() || !is_user_interaction_enabled()) return false;
  auto keep = shared_as<TableView>();
  select_row_at_index_path(indexPath, false);
  if (auto delegate = this->delegate()) delegate->tableViewDidSelectRowAtIndexPath(*this, indexPath);
  return true;
}

std::optional<IndexPath> TableView::index_path_for_row_named(const std::string& name) const {
  for (size_t s = 0; s < cells_.size(); ++s)
    for (size_t r = 0; r < cells_[s].size(); ++r)
      if (cells_[s][r]->accessible_name() == name) return IndexPath{int(s), int(r)};
  return std::nullopt;
}

}  // namespace pavonar::ui

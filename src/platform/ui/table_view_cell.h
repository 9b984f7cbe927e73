#pragma once
// One row of a table view: a text, a detail text (under it in the subtitle style, at the
// row's end in the value style), an image of the bundle before them, and at the end a check
// mark, a disclosure sign or a control of its own (a static row with a switch). Texts are
// plain and elided to the row's width; the tooltip then shows them whole. A row deselected
// with animation lets its highlight fade out.
//
// For assistive technology a row is a list item named by its text (or accessibility label),
// described by its detail text, checked when it shows a check mark, and, when it can be
// selected, pressable; it takes the keyboard focus by Tab, Up and Down move between rows,
// Space or Enter selects it.

#include <functional>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class QBoxLayout;

namespace pavonar::ui {

class TableRowWidget;

enum class TableViewCellStyle { default_style, subtitle, value1 };
enum class TableViewCellAccessoryType { none, disclosure_indicator, checkmark };
enum class TableViewCellSelectionStyle { none, default_style };

class TableViewCell : public View {
 public:
  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::default_style,
                         std::string reuse_identifier = {});

  TableViewCellStyle style() const { return style_; }
  const std::string& reuse_identifier() const { return reuse_identifier_; }

  const std::shared_ptr<Label>& text_label() const { return text_label_; }
  // Shown in the subtitle and value styles only.
  const std::shared_ptr<Label>& detail_text_label() const { return detail_label_; }
  const std::shared_ptr<ImageView>& image_view() const { return image_view_; }

  TableViewCellAccessoryType accessory_type() const { return accessory_type_; }
  void set_accessory_type(TableViewCellAccessoryType type);
  // A view at the row's end in place of the accessory type (nullptr: none); in a row without
  // text it takes the row's width.
  const ViewPtr& accessory_view() const { return accessory_view_; }
  void set_accessory_view(ViewPtr view);

  // A row with the style none cannot be selected.
  TableViewCellSelectionStyle selection_style() const { return selection_style_; }
  void set_selection_style(TableViewCellSelectionStyle style);
  bool is_selected() const { return selected_; }
  void set_selected(bool selected, bool animated = false);

  std::optional<Color> tint_color() const { return tint_color_; }
  void set_tint_color(std::optional<Color> color);

  // The texts assistive technology reads for the row.
  std::string accessible_name() const;
  std::string accessible_description() const;

  // The row's tooltip: its whole text (and detail text on a line of its own) while either is
  // elided, else empty.
  std::string tool_tip() const;

  // Whether a tap on the row reaches the table (a selectable row taking interaction).
  bool is_selectable() const;

 private:
  friend class TableView;
  friend class TableRowWidget;
  TableRowWidget* row_widget() const;
  void refresh_layout();

  TableViewCellStyle style_;
  std::string reuse_identifier_;
  std::shared_ptr<Label> text_label_;
  std::shared_ptr<Label> detail_label_;
  std::shared_ptr<ImageView> image_view_;
  std::shared_ptr<Label> accessory_label_;
  ViewPtr accessory_view_;
  TableViewCellAccessoryType accessory_type_ = TableViewCellAccessoryType::none;
  TableViewCellSelectionStyle selection_style_ = TableViewCellSelectionStyle::default_style;
  bool selected_ = false;
  std::optional<Color> tint_color_;
  QBoxLayout* texts_layout_ = nullptr;
  // Set by the table the row is in: what a tap on the row does.
  std::function<void()> on_activate_;
};

using TableViewCellPtr = std::shared_ptr<TableViewCell>;

}  // namespace pavonar::ui

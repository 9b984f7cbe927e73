#include "platform/ui/table_view_cell.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/ui/table_row_widget.h"

namespace pavonar::ui {
namespace {

constexpr int kImageSide = 28;

}  // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuse_identifier)
    : View(new TableRowWidget(this)), style_(style), reuse_identifier_(std::move(reuse_identifier)),
      text_label_(std::make_shared<Label>()), detail_label_(std::make_shared<Label>()),
      image_view_(std::make_shared<ImageView>()), accessory_label_(std::make_shared<Label>()) {
  detail_label_->set_text_color(Color::gray());
  if (style_ == TableViewCellStyle::value1) detail_label_->set_text_alignment(TextAlignment::right);
  image_view_->widget()->setFixedSize(kImageSide, kImageSide);
  accessory_label_->widget()->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

  // Subviews, so the row's widget lets go of their widgets when it goes.
  for (const ViewPtr& part : std::initializer_list<ViewPtr>{text_label_, detail_label_, image_view_, accessory_label_})
    add_subview(part);
  auto* row = widget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 6, 12, 6);
  layout->setSpacing(12);
  layout->addWidget(image_view_->widget());
  auto* texts = texts_layout_ = new QBoxLayout(style_ == TableViewCellStyle::value1 ? QBoxLayout::LeftToRight
                                                                      : QBoxLayout::TopToBottom);
  texts->setSpacing(2);
  texts->addWidget(text_label_->widget(), 1);
  texts->addWidget(detail_label_->widget(), style_ == TableViewCellStyle::value1 ? 1 : 0);
  layout->addLayout(texts, 1);
  layout->addWidget(accessory_label_->widget());
  // The texts and image are this row's parts: the row (not each label) speaks for them.
  for (QWidget* part : {text_label_->widget(), detail_label_->widget(), image_view_->widget(),
                        accessory_label_->widget()})
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
  refresh_layout();
}

TableRowWidget* TableViewCell::row_widget() const { return static_cast<TableRowWidget*>(widget()); }

void TableViewCell::set_accessory_type(TableViewCellAccessoryType type) {
  accessory_type_ = type;
  refresh_layout();
}

void TableViewCell::set_accessory_view(ViewPtr view) {
  if (accessory_view_) accessory_view_->remove_from_superview();
  accessory_view_ = std::move(view);
  if (accessory_view_) {
    add_subview(accessory_view_);
    static_cast<QHBoxLayout*>(widget()->layout())->addWidget(accessory_view_->widget());
  }
  refresh_layout();
}

void TableViewCell::set_selection_style(TableViewCellSelectionStyle style) {
  selection_style_ = style;
  refresh_layout();
}

void TableViewCell::set_selected(bool selected, bool animated) {
  const bool was = selected_;
  selected_ = selected;
  if (was && !selected && animated) row_widget()->fade_highlight();
  widget()->update();
}

std::string TableViewCell::tool_tip() const {
  const bool detail_shown = style_ != TableViewCellStyle::default_style && !detail_label_->text().empty();
  const bool elided = text_label_->shown_text() != text_label_->text() ||
                      (detail_shown && detail_label_->shown_text() != detail_label_->text());
  if (!elided) return {};
  return detail_shown ? text_label_->text() + "\n" + detail_label_->text() : text_label_->text();
}

void TableViewCell::set_tint_color(std::optional<Color> color) {
  tint_color_ = color;
  accessory_label_->set_text_color(color);
}

bool TableViewCell::is_selectable() const {
  return selection_style_ != TableViewCellSelectionStyle::none && is_user_interaction_enabled();
}

std::string TableViewCell::accessible_name() const {
  return accessibility_label().empty() ? text_label_->text() : accessibility_label();
}

std::string TableViewCell::accessible_description() const {
  if (!accessibility_hint().empty()) return accessibility_hint();
  return style_ == TableViewCellStyle::default_style ? std::string() : detail_label_->text();
}

void TableViewCell::refresh_layout() {
  detail_label_->set_hidden(style_ == TableViewCellStyle::default_style);
  image_view_->set_hidden(image_view_->image() == nullptr);
  const char* sign = accessory_type_ == TableViewCellAccessoryType::checkmark              ? "✓"
                     : accessory_type_ == TableViewCellAccessoryType::disclosure_indicator ? "›"
                                                                                           : "";
  accessory_label_->set_text(sign);
  accessory_label_->set_hidden(accessory_view_ || !*sign);
  // A control alone in its row gets the room the texts would have had.
  bool control_alone = accessory_view_ && text_label_->text().empty();
  text_label_->set_hidden(control_alone);
  auto* row_layout = static_cast<QHBoxLayout*>(widget()->layout());
  row_layout->setStretchFactor(texts_layout_, control_alone ? 0 : 1);
  if (accessory_view_) row_layout->setStretchFactor(accessory_view_->widget(), control_alone ? 1 : 0);
  row_widget()->refresh_focus_policy();
  widget()->update();
}

}  // namespace pavonar::ui

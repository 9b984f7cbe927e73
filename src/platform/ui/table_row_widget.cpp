#include "platform/ui/table_row_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "platform/ui/qt_convert.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/transition.h"

namespace pavonar::ui {
namespace {

constexpr int kHighlightFadeMs = 300;

// A row as assistive technology sees it: a list item with the row's texts and, when the
// row can be selected, a press action.
class RowAccessible final : public QAccessibleWidget {
 public:
  explicit RowAccessible(TableRowWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

  QString text(QAccessible::Text t) const override {
    auto* cell = row()->cell();
    switch (t) {
      case QAccessible::Name: return to_qstring(cell->accessible_name());
      case QAccessible::Description: return to_qstring(cell->accessible_description());
      default: return QAccessibleWidget::text(t);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    auto* cell = row()->cell();
    s.selectable = cell->is_selectable();
    s.selected = cell->is_selected();
    if (cell->accessory_type() == TableViewCellAccessoryType::checkmark) {
      s.checkable = true;
      s.checked = true;
    }
    return s;
  }
  QStringList actionNames() const override {
    return row()->cell()->is_selectable() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    if (name == pressAction() && row()->cell()->is_selectable()) row()->activate();
  }

 private:
  TableRowWidget* row() const { return static_cast<TableRowWidget*>(widget()); }
};

QAccessibleInterface* row_factory(const QString&, QObject* object) {
  if (auto* row = dynamic_cast<TableRowWidget*>(object)) return new RowAccessible(row);
  return nullptr;
}

}  // namespace

void install_table_row_accessibility() {
  static bool installed = [] {
    QAccessible::installFactory(row_factory);
    return true;
  }();
  (void)installed;
}

TableRowWidget::TableRowWidget(TableViewCell* cell) : cell_(cell) {
  install_table_row_accessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMinimumHeight(44);
}

void TableRowWidget::refresh_focus_policy() {
  setFocusPolicy(cell_->is_selectable() ? Qt::StrongFocus : Qt::NoFocus);
}

void TableRowWidget::activate() {
  QMetaObject::invokeMethod(this, [this] {
    if (cell_->is_selectable() && cell_->on_activate_) cell_->on_activate_();
  }, Qt::QueuedConnection);
}

void TableRowWidget::fade_highlight() {
  if (!animations_enabled()) return;
  if (!fade_) {
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kHighlightFadeMs);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  fade_->stop();
  fade_->start();
}

bool TableRowWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QString tip = to_qstring(cell_->tool_tip());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
    return true;
  }
  return QWidget::event(event);
}

void TableRowWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (cell_->selection_style() != TableViewCellSelectionStyle::none) {
    const bool fading = fade_ && fade_->state() == QAbstractAnimation::Running;
    const double strength = cell_->is_selected() ? 1.0 : fading ? fade_->currentValue().toDouble() : 0.0;
    if (strength > 0) {
      QColor highlight = palette().color(QPalette::Highlight).lighter(160);
      highlight.setAlphaF(float(strength));
      painter.fillRect(rect(), highlight);
    }
  }
  painter.setPen(palette().color(QPalette::Midlight));
  painter.drawLine(QPoint(16, height() - 1), QPoint(width(), height() - 1));
}

void TableRowWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    activate();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TableRowWidget::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) activate();
      return;
    case Qt::Key_Down:
      focusNextChild();
      return;
    case Qt::Key_Up:
      focusPreviousChild();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace pavonar::ui

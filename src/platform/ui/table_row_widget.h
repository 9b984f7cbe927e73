#pragma once
// The drawing of a table view cell: a focusable row with the selection's highlight, a focus
// ring and a separator line, and its own accessible interface. For the layer's sources only.

#include <QVariantAnimation>
#include <QWidget>

namespace pavonar::ui {

class TableViewCell;

class TableRowWidget final : public QWidget {
 public:
  explicit TableRowWidget(TableViewCell* cell);
  TableViewCell* cell() const { return cell_; }
  // A click, Space or Enter, or assistive technology's press: handled a loop turn later,
  // since the table's delegate may reload the table.
  void activate();
  void refresh_focus_policy();
  // The selection's highlight fades out instead of vanishing (at once when animations are off).
  void fade_highlight();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TableViewCell* cell_;
  QVariantAnimation* fade_ = nullptr;
};

// Makes Qt's accessibility give table rows their list-item interface (once per process).
void install_table_row_accessibility();

}  // namespace pavonar::ui

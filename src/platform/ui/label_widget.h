#pragma once
// The drawing of a Label: a QLabel in plain-text format that elides a one-line text to its
// width and caps the height of a text of a few lines. For the layer's sources only.

#include <QLabel>

namespace pavonar::ui {

class LabelWidget final : public QLabel {
 public:
  LabelWidget();
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_text_; }
  // 1: one line, elided; 0: wrapped; n: wrapped, at most n lines tall.
  void set_lines(int lines);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  QString full_text_;
  int lines_ = 1;
};

}  // namespace pavonar::ui

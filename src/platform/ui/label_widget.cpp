/*
 * Draws a label's text, keeping the full text apart from the text QLabel holds. refresh() derives
 * the drawn text from the full one, the line count, the font and the width, so it runs again when
 * one of these changes. For one line, the size hints are measured without looking at the elided
 * text.
 */
#include "platform/ui/label_widget.h"

#include <QEvent>
#include <QFontMetrics>

namespace pavonar::ui {

LabelWidget::LabelWidget() {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void LabelWidget::set_full_text(const QString& text) {
  full_text_ = text;
  refresh();
  updateGeometry();
}

void LabelWidget::set_lines(int lines) {
  lines_ = lines < 0 ? 0 : lines;
  setWordWrap(lines_ != 1);
  // Three lines at a line spacing of 20 and without margins give a maximum height of 60.
  if (lines_ > 1)
    setMaximumHeight(fontMetrics().lineSpacing() * lines_ + contentsMargins().top() +
                     contentsMargins().bottom());
  else
    setMaximumHeight(QWIDGETSIZE_MAX);
  refresh();
  updateGeometry();
}

QSize LabelWidget::minimumSizeHint() const {
  if (lines_ != 1) return QLabel::minimumSizeHint();
  // One line gives way to its neighbours: it elides rather than pushing them out.
  QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, metrics.height()};
}

QSize LabelWidget::sizeHint() const {
  if (lines_ != 1) return QLabel::sizeHint();
  QFontMetrics metrics(font());
  int margins = contentsMargins().left() + contentsMargins().right();
  // Measured from the full text: going by the elided one, a label once narrowed would not ask for
  // its width back.
  return {metrics.horizontalAdvance(full_text_) + margins + 1, metrics.height()};
}

void LabelWidget::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh();
}

void LabelWidget::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) refresh();
}

void LabelWidget::refresh() {
  if (lines_ != 1) {
    if (text() != full_text_) setText(full_text_);
    return;
  }
  // A line break would show a second line; one line shows the text as one.
  QString flat = full_text_;
  flat.replace('\n', ' ');
  QString shown = fontMetrics().elidedText(flat, Qt::ElideRight, contentsRect().width());
  // Setting the text only when it differs spares the layout work on resizes that change nothing.
  if (text() != shown) setText(shown);
}

}  // namespace pavonar::ui

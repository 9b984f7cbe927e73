/*
 * Keeps a label's settings and passes them on to the LabelWidget that draws it. The label holds
 * the whole text while the widget may draw a shortened form, so text() and shown_text() can
 * differ. A change of text also renews the accessible name, which never comes from the elided
 * form.
 */
#include "platform/ui/label.h"

#include <QApplication>

#include "platform/ui/label_widget.h"
#include "platform/ui/qt_convert.h"

namespace pavonar::ui {

Label::Label(std::string text) : View(new LabelWidget) {
  set_user_interaction_enabled(false);
  set_text(std::move(text));
}

LabelWidget* Label::label_widget() const { return static_cast<LabelWidget*>(widget()); }

void Label::set_text(std::string text) {
  // The limit counts UTF-8 bytes. If a three-byte character fills bytes 1999 to 2001, text[2000]
  // is a continuation byte, so the cut moves back to 1999 and the character is dropped whole.
  if (text.size() > kMaxCharacters) {
    // Cut at a character boundary: never in the middle of a UTF-8 sequence.
    size_t cut = kMaxCharacters;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  text_ = std::move(text);
  label_widget()->set_full_text(to_qstring(text_));
  refresh_accessibility();
}

void Label::set_text_color(std::optional<Color> color) {
  text_color_ = color;
  // Starting from the application's palette each time lets an empty colour undo one set before.
  QPalette palette = QApplication::palette(label_widget());
  if (color) palette.setColor(QPalette::WindowText, to_qcolor(*color));
  label_widget()->setPalette(palette);
}

void Label::set_font(Font font) {
  font_ = font;
  label_widget()->setFont(to_qfont(font, QFont()));
}

void Label::set_text_alignment(TextAlignment alignment) {
  alignment_ = alignment;
  label_widget()->setAlignment(to_qalignment(alignment));
}

void Label::set_number_of_lines(int lines) {
  lines_ = lines < 0 ? 0 : lines;
  label_widget()->set_lines(lines_);
}

void Label::set_selectable(bool selectable) {
  selectable_ = selectable;
  label_widget()->setTextInteractionFlags(
      selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
  label_widget()->setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
}

std::string Label::shown_text() const { return label_widget()->text().toStdString(); }

void Label::refresh_accessibility() {
  widget()->setAccessibleName(to_qstring(accessibility_label().empty() ? text_ : accessibility_label()));
  widget()->setAccessibleDescription(to_qstring(accessibility_hint()));
}

}  // namespace pavonar::ui

#pragma once
// A label: a text drawn as plain text, never as markup. With one line (the default) a text
// longer than the label is elided at its end; with 0 lines it wraps; with n lines it wraps
// and shows at most n. Texts over kMaxCharacters are cut there. Assistive technology reads
// the whole text (up to that bound), or the accessibility label when one is set.

#include <optional>
#include <string>

#include "platform/ui/view.h"

namespace pavonar::ui {

class LabelWidget;

class Label : public View {
 public:
  static constexpr size_t kMaxCharacters = 2000;

  explicit Label(std::string text = {});

  const std::string& text() const { return text_; }
  void set_text(std::string text);
  // None: the desktop's text colour.
  std::optional<Color> text_color() const { return text_color_; }
  void set_text_color(std::optional<Color> color);
  Font font() const { return font_; }
  void set_font(Font font);
  TextAlignment text_alignment() const { return alignment_; }
  void set_text_alignment(TextAlignment alignment);
  int number_of_lines() const { return lines_; }
  void set_number_of_lines(int lines);
  // A selectable text can be selected and copied with the mouse or the keyboard.
  bool is_selectable() const { return selectable_; }
  void set_selectable(bool selectable);

  // The text as drawn now (elided to the label's width when it has one line).
  std::string shown_text() const;

 protected:
  void refresh_accessibility() override;

 private:
  LabelWidget* label_widget() const;

  std::string text_;
  std::optional<Color> text_color_;
  Font font_;
  TextAlignment alignment_ = TextAlignment::natural;
  int lines_ = 1;
  bool selectable_ = false;
};

using LabelPtr = std::shared_ptr<Label>;

}  // namespace pavonar::ui

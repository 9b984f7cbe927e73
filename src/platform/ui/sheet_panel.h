#pragma once
// The drawing of the desktop's stand-in sheets (store product sheet, mail composer): a title,
// a plain-text message, an optional body widget and a row of buttons (one above the other
// where the sheet is too narrow for the row), in a column of a readable width that scrolls
// when the sheet is too low for it. Every text is shown as
// plain text and every button is named for assistive technology and reachable by Tab.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pavonar::ui {

class SheetPanel final : public QWidget {
 public:
  explicit SheetPanel(const std::string& object_name);

  void set_title(const std::string& title);
  void set_message(const std::string& message);
  // Placed between the message and the buttons; the panel owns it.
  void set_body(QWidget* body);
  // The buttons, left to right; the last one is the default (Enter; drawn bold),
  // `cancel_index` the one Escape presses (none: the default one). A click is reported a loop
  // turn later, by index, so the handler may take the sheet away.
  void set_buttons(const std::vector<std::string>& titles, std::optional<size_t> cancel_index = std::nullopt);
  void on_click(std::function<void(size_t index)> handler) { on_click_ = std::move(handler); }

  QPushButton* button_for(size_t index) const;
  // Shows or hides a button; the row is arranged for the shown ones.
  void set_button_shown(size_t index, bool shown);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Side by side when the titles fit the width, else in a column.
  void arrange_buttons();

  QScrollArea* scroll_;
  QWidget* column_;
  QLabel* title_;
  QLabel* message_;
  QVBoxLayout* layout_;
  QWidget* button_area_;
  std::vector<QPushButton*> buttons_;
  std::function<void(size_t)> on_click_;
};

}  // namespace pavonar::ui

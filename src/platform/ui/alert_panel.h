#pragma once
// The drawing of an alert: a dimmed cover over the window with a box that holds the title,
// the message and one button per action. The alert objects own the state and refresh the
// panel from it; the panel reports clicks by the action's index.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QLabel;
class QLineEdit;
class QBoxLayout;
class QPushButton;

namespace pavonar::ui {

struct AlertButton {
  std::string title;
  bool cancel = false;
  bool destructive = false;
  bool enabled = true;
};

class AlertPanel final : public QWidget {
 public:
  AlertPanel();

  void show_text(const std::string& title, const std::string& message);
  // Two buttons sit side by side with the cancel one first; otherwise they are stacked
  // with the cancel one last.
  void show_buttons(const std::vector<AlertButton>& buttons);
  void on_click(std::function<void(size_t index)> handler) { on_click_ = std::move(handler); }
  // One line of text under the message; `digits` asks for a number pad's input.
  void show_text_field(bool shown, bool digits);
  QLineEdit* text_field() const { return text_field_; }

  // The button of an action, for tests that check the drawing follows the state.
  QPushButton* button_for(size_t index) const;

 private:
  QWidget* box_;
  QLabel* title_;
  QLabel* message_;
  QWidget* button_area_;
  QLineEdit* text_field_;
  std::vector<std::pair<size_t, QPushButton*>> buttons_;
  std::function<void(size_t)> on_click_;
};

}  // namespace pavonar::ui

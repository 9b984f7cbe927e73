#pragma once
// The drawing of an alert: a dimmed cover over the window with a box that holds the title,
// the message and one button per action. The box is laid out at the width it is drawn at, so
// every line of the message shows; when it is taller than the window it scrolls inside the
// cover. The alert objects own the state and refresh the panel from it; the panel reports
// clicks by the action's index. An alert that may be left without a choice closes on Escape
// and on a click on the cover beside its box.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/ui/modal_layer.h"

class QLabel;
class QLineEdit;
class QBoxLayout;
class QPushButton;
class QScrollArea;

namespace pavonar::ui {

struct AlertButton {
  std::string title;
  bool cancel = false;
  bool destructive = false;
  bool enabled = true;
};

class AlertPanel final : public QWidget, public LeavableLayer {
 public:
  // The box's width, as the phone draws it, and its least distance to the window's edges.
  static constexpr int kBoxWidth = 270;
  static constexpr int kEdgeMargin = 16;

  AlertPanel();

  void show_text(const std::string& title, const std::string& message);
  // Two buttons sit side by side with the cancel one first when both titles fit; otherwise
  // they are stacked with the cancel one last. The first action that is not the cancel one
  // (else the cancel one) is the default: it is drawn bold, focus starts there and Enter
  // presses it; Escape presses the cancel one. Buttons of the same actions are updated in
  // place, so focus and their accessible objects stay.
  void show_buttons(const std::vector<AlertButton>& buttons);
  void on_click(std::function<void(size_t index)> handler) { on_click_ = std::move(handler); }
  // How the alert is left without a choice; none (the default) keeps it up until an action
  // is chosen.
  void on_leave(std::function<void()> handler) { on_leave_ = std::move(handler); }
  bool leave() override;
  // One line of text under the message; `digits` asks for a number pad's input.
  void show_text_field(bool shown, bool digits);
  QLineEdit* text_field() const { return text_field_; }

  // The button of an action, for tests that check the drawing follows the state.
  QPushButton* button_for(size_t index) const;
  // The scrolling frame of the box, for tests that check what fits.
  QScrollArea* scroll_area() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuild_buttons(const std::vector<AlertButton>& buttons);
  void arrange_buttons();
  void relayout();

  QScrollArea* scroll_;
  QWidget* box_;
  QLabel* title_;
  QLabel* message_;
  QWidget* button_area_;
  QLineEdit* text_field_;
  std::vector<AlertButton> shown_buttons_;
  std::vector<std::pair<size_t, QPushButton*>> buttons_;  // by action index, drawn order
  bool side_by_side_ = false;
  std::function<void(size_t)> on_click_;
  std::function<void()> on_leave_;
};

}  // namespace pavonar::ui

#pragma once
// The ring around the control that has the keyboard focus in a window: drawn from the moment
// the control gets the focus (by code, a click or a key alike), the same for every kind of
// control, over the part of it that can be seen, and following it as it moves, resizes or
// scrolls. Controls that Tab does not stop at (a panel holding the focus for its layer) get
// none, and neither does a window that is not active. It takes no input and no focus.

#include <QPointer>
#include <QWidget>

#include <vector>

namespace pavonar::ui {

class FocusRing final : public QWidget {
 public:
  // Rings the focused controls of the top-level `surface`, whose child it becomes.
  explicit FocusRing(QWidget* surface);

  // The control it rings now, or nullptr while it is hidden.
  QWidget* ringed() const { return isVisible() ? target_.data() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow(QWidget* focused);
  void place();
  void watch_chain(bool on);

  QWidget* surface_;
  QPointer<QWidget> target_;
  std::vector<QPointer<QWidget>> watched_;
};

}  // namespace pavonar::ui

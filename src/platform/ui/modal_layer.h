#pragma once
// Keyboard and mouse for the window's top layer (an alert, a sheet): while one is up, input
// reaches only it. Focus starts on its default action (or a field it focused itself), Tab
// cycles inside it, Enter presses the focused button or else the default action, Escape the
// cancel action; the focus goes back where it was when the layer goes.
//
// Panels mark their buttons' roles; the window keeps the guard.

#include <vector>

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QWidget;

namespace pavonar::ui {

enum class ActionRole { default_action, cancel_action };

// A button may have both roles (an alert whose only action is its cancel one).
void mark_action(QWidget* button, ActionRole role, bool on = true);
bool has_action_role(const QWidget* button, ActionRole role);

// The layer's shown, enabled button of that role, or nullptr.
QAbstractButton* button_with_role(QWidget* layer, ActionRole role);
// Where focus goes when `layer` comes up.
QWidget* initial_focus_in(QWidget* layer);
// The widgets inside `layer` that Tab stops at, in focus-chain order.
std::vector<QWidget*> tab_stops_in(QWidget* layer);

class ModalGuard final : public QObject {
 public:
  // Guards the widgets of the top-level `surface`.
  explicit ModalGuard(QWidget* surface);
  ~ModalGuard() override;

  // The layers on the surface now, bottom first (the root's view is no layer). Layers that
  // left give the focus back; new ones take it.
  void set_layers(const std::vector<QWidget*>& layers);
  QWidget* top_layer() const;

  // Moves the focus to the next (or previous) tab stop of the top layer, wrapping. False
  // without a layer.
  bool cycle_focus(bool next);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Layer {
    QPointer<QWidget> widget;
    QPointer<QWidget> focus_before;
  };
  bool outside_top(QWidget* target) const;
  bool handle_key(QWidget* target, QEvent* event);
  void focus_layer(QWidget* layer);

  QWidget* surface_;
  std::vector<Layer> layers_;
};

}  // namespace pavonar::ui

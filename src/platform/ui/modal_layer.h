#pragma once
// Keyboard and mouse for the window's top layer (an alert, a sheet): while one is up, input
// reaches only it. Focus starts on its default action (or a field it focused itself), Tab
// cycles inside it, Enter presses the focused button or else the default action, Escape the
// cancel action, or closes a layer that has none and may be left without a choice; the focus
// goes back where it was when the layer goes. The focused control wears a ring. With no
// layer up, Enter still presses the focused button.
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

// A layer that can be left without any of its actions, as a popover is: a choice that offers
// no cancel action. Escape asks it to close; so does a click beside its content (the layer
// sees those clicks itself).
class LeavableLayer {
 public:
  virtual ~LeavableLayer() = default;
  // Closes the layer without running any action when it may be left now; false otherwise.
  virtual bool leave() = 0;
};

class FocusRing;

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
  QPointer<FocusRing> ring_;
};

}  // namespace pavonar::ui

/*
 * Keeps keyboard, pointer and focus within the topmost of a stack of modal layers that share a
 * window with the screen behind. ModalGuard filters the events of the whole application, and
 * set_layers() tells it which layers are up, from bottom to top. Each layer remembers the focus it
 * took over, which is given back when it goes. The free functions find a layer's buttons by role,
 * its tab stops and its first focus, and both the key handling and the focus changes build on
 * them.
 */
#include "platform/ui/modal_layer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

#include "platform/ui/focus_ring.h"

namespace pavonar::ui {
namespace {

const char* role_property(ActionRole role) {
  return role == ActionRole::default_action ? "pavonarDefaultAction" : "pavonarCancelAction";
}

// Visibility is asked relative to the layer, so a control inside counts even while the layer's own
// parents are not on screen yet. Disabled widgets are left out, which keeps them from being
// focused or pressed through their role.
bool shown_in(const QWidget* widget, const QWidget* layer) {
  return widget && (widget == layer || layer->isAncestorOf(widget)) && !widget->isHidden() &&
         widget->isVisibleTo(const_cast<QWidget*>(layer)) && widget->isEnabled();
}

bool is_text_input(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QTextEdit*>(widget);
}

// Widgets where Enter has a meaning of their own: a line break.
bool takes_enter(const QWidget* widget) {
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<const QTextEdit*>(widget)) return !rich->isReadOnly();
  return false;
}

// Where Enter means "the default action": the layer itself, a one-line field, a text.
bool passes_enter_to_default(const QWidget* widget, const QWidget* layer) {
  // A read-only text area is in neither this group nor takes_enter(), so handle_key() leaves Enter
  // to the widget itself.
  return widget == layer || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QLabel*>(widget) ||
         widget->focusPolicy() == Qt::NoFocus;
}

// A widget that gets the focus inside a scrolling part (a tall alert) is scrolled into view.
void focus_and_reveal(QWidget* widget, Qt::FocusReason reason) {
  widget->setFocus(reason);
  // Goes on past the first scrolling area, so that nested ones are each scrolled.
  for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(parent)) area->ensureWidgetVisible(widget);
}

// Enter presses a focused button, as Space does (Qt's own buttons take only Space).
bool press_with_enter(QWidget* target, const QKeyEvent* key) {
  auto* button = qobject_cast<QAbstractButton*>(target);
  if (!button || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
      (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)))
    return false;
  // A disabled button or a held key still uses up the event: nothing is clicked, but Enter does
  // not travel on to another handler either. Ctrl+Enter has been turned away above.
  if (button->isEnabled() && !key->isAutoRepeat()) button->click();
  return true;
}

bool is_key_event(QEvent::Type type) {
  return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

// Mouse moves are not listed, so they still reach the screen behind.
bool is_pointer_event(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

void mark_action(QWidget* button, ActionRole role, bool on) {
  if (button) button->setProperty(role_property(role), on);
}

bool has_action_role(const QWidget* button, ActionRole role) {
  return button && button->property(role_property(role)).toBool();
}

// Gives the first match among the layer's descendants. A marked button that is hidden or disabled
// is passed over, so Enter cannot trigger a default action that is switched off.
QAbstractButton* button_with_role(QWidget* layer, ActionRole role) {
  if (!layer) return nullptr;
  for (auto* button : layer->findChildren<QAbstractButton*>())
    if (has_action_role(button, role) && shown_in(button, layer)) return button;
  return nullptr;
}

std::vector<QWidget*> tab_stops_in(QWidget* layer) {
  std::vector<QWidget*> stops;
  if (!layer) return stops;
  // The focus chain is a ring through the whole window, so the walk starts at the layer, skips
  // widgets outside it and ends on coming back round.
  for (QWidget* w = layer->nextInFocusChain(); w && w != layer; w = w->nextInFocusChain()) {
    if (!layer->isAncestorOf(w)) continue;
    // Widgets that take focus only by click are no tab stops; those with Qt::StrongFocus are, as
    // it includes Qt::TabFocus.
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !shown_in(w, layer)) continue;
    // Ends the walk if the chain comes back to a known stop without passing the layer, which would
    // otherwise loop forever.
    if (std::find(stops.begin(), stops.end(), w) != stops.end()) break;
    stops.push_back(w);
  }
  return stops;
}

// The order is a text field the layer focused itself, the default button, the first tab stop, and
// last the layer, so that keys have a target inside it even when it has no controls.
QWidget* initial_focus_in(QWidget* layer) {
  if (!layer) return nullptr;
  // A field the layer focused itself (an alert's text field, a composer's body) is meant
  // to be typed into first.
  if (QWidget* own = layer->focusWidget(); own && layer->isAncestorOf(own) && is_text_input(own) &&
                                           shown_in(own, layer))
    return own;
  if (auto* button = button_with_role(layer, ActionRole::default_action)) return button;
  auto stops = tab_stops_in(layer);
  return stops.empty() ? layer : stops.front();
}

ModalGuard::ModalGuard(QWidget* surface) : surface_(surface), ring_(new FocusRing(surface)) {
  qApp->installEventFilter(this);
}

ModalGuard::~ModalGuard() {
  // `qApp` is null once the application object is gone, and then there is nothing to unregister
  // from.
  if (qApp) qApp->removeEventFilter(this);
  delete ring_;
}

// Entries whose widget is null are passed over, so a layer destroyed before the next set_layers()
// does not block the one below.
QWidget* ModalGuard::top_layer() const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (it->widget) return it->widget;
  return nullptr;
}

void ModalGuard::focus_layer(QWidget* layer) {
  if (QWidget* target = initial_focus_in(layer)) focus_and_reveal(target, Qt::OtherFocusReason);
}

// Compares the new list with the stack, drops what went, adds what came and then moves the focus
// once. Layers that stay keep the focus they remembered.
void ModalGuard::set_layers(const std::vector<QWidget*>& layers) {
  auto still_up = [&layers](const Layer& layer) {
    return layer.widget && std::find(layers.begin(), layers.end(), layer.widget.data()) != layers.end();
  };
  // The focus of the lowest layer that went is the one to give back.
  QPointer<QWidget> give_back;
  bool removed = false;
  // Runs from top to bottom, so the lowest removed layer has the last word. If A opened over field
  // f and B over a button in A, removing both gives back f, not the button that goes with A.
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (still_up(*it)) continue;
    give_back = it->focus_before;
    removed = true;
  }
  std::erase_if(layers_, [&](const Layer& layer) { return !still_up(layer); });

  bool added = false;
  for (QWidget* widget : layers) {
    if (!widget) continue;
    bool known = std::any_of(layers_.begin(), layers_.end(),
                             [widget](const Layer& layer) { return layer.widget == widget; });
    if (known) continue;
    QWidget* before = surface_->focusWidget();
    // When one layer replaces another in the same call, the current focus may lie in the one that
    // goes. The new layer inherits the older focus instead, so closing it leads back to where the
    // first was opened from.
    if (removed && give_back) before = give_back;
    layers_.push_back({widget, before});
    added = true;
  }

  QWidget* top = top_layer();
  // A new layer takes the focus even if another went in the same call.
  if (added) {
    focus_layer(top);
  } else if (removed) {
    // The old focus is restored only if it lies in the layer now on top, or no layer is left, and
    // it can still be used. Otherwise the top layer picks its own.
    if (give_back && (!top || top->isAncestorOf(give_back)) && give_back->isVisibleTo(surface_) &&
        give_back->isEnabled())
      give_back->setFocus(Qt::OtherFocusReason);
    else if (top)
      focus_layer(top);
  }
}

bool ModalGuard::cycle_focus(bool next) {
  QWidget* top = top_layer();
  if (!top) return false;
  auto stops = tab_stops_in(top);
  if (stops.empty()) {
    top->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  // Focus outside the stops enters at the first going forward and at the last going back. With
  // three stops, forward from index 2 gives (2 + 1) % 3 = 0, and back from 0 gives (0 + 3 - 1) % 3
  // = 2; adding the size first keeps the unsigned value from wrapping below zero.
  QWidget* now = surface_->focusWidget();
  auto at = std::find(stops.begin(), stops.end(), now);
  size_t index;
  if (at == stops.end())
    index = next ? 0 : stops.size() - 1;
  else if (next)
    index = (size_t(at - stops.begin()) + 1) % stops.size();
  else
    index = (size_t(at - stops.begin()) + stops.size() - 1) % stops.size();
  focus_and_reveal(stops[index], next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// Without a layer nothing is outside. With one, a null widget counts as outside, so handle_key()
// also brings the focus back when the window has none.
bool ModalGuard::outside_top(QWidget* target) const {
  QWidget* top = top_layer();
  return top && target != top && !top->isAncestorOf(target);
}

bool ModalGuard::handle_key(QWidget* target, QEvent* event) {
  QWidget* top = top_layer();
  if (outside_top(target)) {
    // Keys for the screen behind go nowhere. A key the layer's control left unused (Shift
    // before a Shift+Tab) also passes by its parents on the way up: the focus stays where it
    // is. Only a focus found outside the layer is taken back.
    if (event->type() == QEvent::KeyPress && outside_top(surface_->focusWidget())) focus_layer(top);
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Combinations with Ctrl, Alt or Meta stay with the focused widget, such as Ctrl+C in a text
  // field. The keypad flag is let through because the keypad's Enter carries it.
  if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // The focused button comes before the default one, so Enter on Cancel cancels. Next come
      // widgets with their own use for Enter, and only then the default action.
      if (key->isAutoRepeat() || press_with_enter(target, key)) return true;
      if (takes_enter(target) || !passes_enter_to_default(target, top)) return false;
      if (auto* button = button_with_role(top, ActionRole::default_action)) button->click();
      return true;
    }
    case Qt::Key_Escape: {
      if (key->isAutoRepeat()) return true;
      // Escape presses the cancel button if there is a usable one, else leaves a layer that allows
      // it. With neither it is used up without effect, so it cannot act on something behind.
      if (auto* button = button_with_role(top, ActionRole::cancel_action))
        button->click();
      else if (auto* leavable = dynamic_cast<LeavableLayer*>(top))
        leavable->leave();
      return true;
    }
    default:
      return false;
  }
}

bool ModalGuard::eventFilter(QObject* watched, QEvent* event) {
  QEvent::Type type = event->type();
  // The filter sees each event of the application, so the cheap tests come first. Without layers
  // only key presses matter, for Enter on a focused button.
  if ((layers_.empty() && type != QEvent::KeyPress) || !watched->isWidgetType()) return false;
  auto* target = static_cast<QWidget*>(watched);
  if (target->window() != surface_) return false;
  if (layers_.empty()) return press_with_enter(target, static_cast<QKeyEvent*>(event));
  if (is_key_event(type)) return handle_key(target, event);
  if (is_pointer_event(type)) return outside_top(target);
  // The event itself is let through and the correction queued, so focus is not moved in the middle
  // of a focus change. The layer and the focus are looked up again then, as both may have changed.
  if (type == QEvent::FocusIn && outside_top(target)) {
    // Focus given to the screen behind (by code) comes back to the layer.
    QMetaObject::invokeMethod(this, [this] {
      if (QWidget* top = top_layer(); top && outside_top(surface_->focusWidget())) focus_layer(top);
    }, Qt::QueuedConnection);
  }
  return false;
}

}  // namespace pavonar::ui

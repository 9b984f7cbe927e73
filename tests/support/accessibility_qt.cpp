/*
 * Finds interface elements through Qt's accessibility tree and operates them for tests. Lookup and
 * name listing share one depth-first walk that skips invalid and invisible branches. An element
 * can be pressed through its own action interface, while clicks and keys go straight to a widget
 * as press and release pairs, handled before the call returns.
 */
#include "support/accessibility_qt.h"

#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <functional>

namespace pavonar::test {
namespace {

// A visitor that returns true keeps the walk out of that element's children only; siblings are
// still visited.
void walk(QAccessibleInterface* element, const std::function<bool(QAccessibleInterface*)>& visit) {
  if (!element || !element->isValid() || element->state().invisible) return;
  if (visit(element)) return;
  for (int i = 0; i < element->childCount(); ++i) walk(element->child(i), visit);
}

}  // namespace

QAccessibleInterface* find_accessible(QWidget* root, const std::string& name,
                                      std::optional<QAccessible::Role> role) {
  QAccessibleInterface* found = nullptr;
  QString wanted = QString::fromStdString(name);
  walk(QAccessible::queryAccessibleInterface(root), [&](QAccessibleInterface* element) {
    // Siblings are still offered after a match, so this keeps the first one.
    if (found) return true;
    if (element->text(QAccessible::Name) == wanted && (!role || element->role() == *role)) found = element;
    return found != nullptr;
  });
  return found;
}

std::vector<std::string> accessible_names(QWidget* root) {
  std::vector<std::string> names;
  walk(QAccessible::queryAccessibleInterface(root), [&](QAccessibleInterface* element) {
    QString name = element->text(QAccessible::Name);
    if (!name.isEmpty()) names.push_back(name.toStdString());
    return false;
  });
  return names;
}

bool press_accessible(QAccessibleInterface* element) {
  if (!element) return false;
  auto* actions = element->actionInterface();
  if (!actions) return false;
  QStringList names = actions->actionNames();
  // Press is tried before toggle, so an element offering both gets a single action.
  for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()})
    if (names.contains(action)) {
      actions->doAction(action);
      return true;
    }
  return false;
}

void click(QWidget* widget) {
  QPointF middle(widget->width() / 2.0, widget->height() / 2.0);
  QPointF global = widget->mapToGlobal(middle);
  QMouseEvent press(QEvent::MouseButtonPress, middle, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  // Qt's buttons argument is the state after the event, hence none on release.
  QMouseEvent release(QEvent::MouseButtonRelease, middle, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

void press_key(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

}  // namespace pavonar::test

#pragma once
// What a screen reader or a person does, for the UI tests: find an element by its accessible
// name in Qt's accessibility tree, press or toggle it through its accessible actions, and
// click or type on widgets.

#include <QAccessible>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace pavonar::test {

// The first visible element under `root` (depth first) with this name, and this role when
// one is given; nullptr when there is none.
QAccessibleInterface* find_accessible(QWidget* root, const std::string& name,
                                      std::optional<QAccessible::Role> role = std::nullopt);
// The names of the visible elements under `root` that have one, depth first.
std::vector<std::string> accessible_names(QWidget* root);
// Runs the element's press action (or its toggle action when it has no press action).
// False when it has neither.
bool press_accessible(QAccessibleInterface* element);

// A left click in the middle of the widget (press and release).
void click(QWidget* widget);
// A key press and release sent to the widget.
void press_key(QWidget* widget, int key);

}  // namespace pavonar::test

// What the app shows speaks of this computer: no text of any screen, alert or sheet, as a
// person reads it or a screen reader reaches it, names a phone, its system or its gestures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>

#include <set>
#include <string>
#include <vector>

#include "app_walk.h"
#include "platform/ui/transition.h"
#include "support/scoped_env.h"

namespace pavonar::app {
namespace {

void add(std::set<QString>& texts, const QString& text) {
  if (!text.trimmed().isEmpty()) texts.insert(text);
}

// Every text of an element of the accessibility tree under `element`, its own included.
void accessible_texts(QAccessibleInterface* element, std::set<QString>& texts, int depth = 0) {
  if (!element || !element->isValid() || depth > 64) return;
  for (auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
    add(texts, element->text(kind));
  for (int i = 0; i < element->childCount(); ++i) accessible_texts(element->child(i), texts, depth + 1);
}

// What `layer` shows: the texts of its widgets, their tooltips, and what assistive technology
// reads in it (table rows included).
std::set<QString> shown_texts(QWidget* layer, QWidget* window) {
  std::set<QString> texts;
  add(texts, window->windowTitle());
  auto widgets = layer->findChildren<QWidget*>();
  widgets.prepend(layer);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(window) && w != layer) continue;
    add(texts, w->toolTip());
    add(texts, w->accessibleName());
    add(texts, w->accessibleDescription());
    if (auto* label = qobject_cast<QLabel*>(w)) add(texts, label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(texts, button->text());
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      add(texts, line->text());
      add(texts, line->placeholderText());
    }
    if (auto* edit = qobject_cast<QTextEdit*>(w)) add(texts, edit->toPlainText());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) add(texts, edit->toPlainText());
  }
  accessible_texts(QAccessible::queryAccessibleInterface(layer), texts);
  return texts;
}

// The phone's names, its system and its gestures, and its settings app.
const QRegularExpression& phone_words() {
  static const QRegularExpression words(
      "\\b(iPhone|iPad|iOS)\\b|\\b(?i:tap(s|ped|ping)?)\\b|(?i:the settings app)");
  return words;
}

TEST(ShownTexts, NoScreenOrDialogNamesAPhone) {
  ui::set_animations_enabled(false);
  // A European region: the introduction has its privacy slide too.
  test::ScopedEnv eea("LC_ALL", "de_DE.UTF-8");
  std::vector<std::string> found;
  for (const walk::Case& c : walk::app_walk()) {
    SCOPED_TRACE(c.name);
    walk::Screens screens(ui::Size{375, 667});
    c.show(screens);
    QWidget* layer = screens.topLayer();
    ASSERT_NE(layer, nullptr);
    QApplication::processEvents();
    for (const QString& text : shown_texts(layer, screens.window->widget()))
      if (phone_words().match(text).hasMatch()) found.push_back(std::string(c.name) + ": " + text.toStdString());
  }
  ui::set_animations_enabled(true);
  EXPECT_THAT(found, ::testing::IsEmpty());
}

}  // namespace
}  // namespace pavonar::app

// Every screen, alert and sheet of the app, with its longest real text, at a phone's width, a
// wide window, the smallest window and the size the window opens at on its screen: each text
// is drawn whole (or scrolls inside its dialog), nothing is wider than the window, and every
// control can be scrolled into view inside the window, which fits its screen. CTest runs it
// again at 200 % (QT_SCALE_FACTOR=2) and on screens of 1366 x 768 and 1920 x 1080 at 125 % and
// 200 % (an offscreen screen of that size).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QToolTip>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_walk.h"
#include "platform/ui/transition.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

using walk::kOpened;
using walk::kSmallestOnItsScreen;

bool shown(QWidget* widget, QWidget* window) { return widget->isVisibleTo(window) && !widget->size().isEmpty(); }

// The scrolling parts that `widget` is shown in, innermost first.
std::vector<QScrollArea*> scroll_areas_around(QWidget* widget, QWidget* window) {
  std::vector<QScrollArea*> areas;
  for (QWidget* p = widget->parentWidget(); p && p != window; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p); area && area->viewport()->isAncestorOf(widget))
      areas.push_back(area);
  return areas;
}

QRect in_window(QWidget* widget, QWidget* window) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); }

// A pager's content is a whole number of its pages wide; the user turns them.
bool pages_of(QScrollArea* area, QWidget* content) {
  int page = area->viewport()->width();
  return area->widget() == content && page > 0 && content->width() % page == 0 && content->width() / page > 1;
}

// Whether the tooltip the label (or what holds it) shows holds `text`, as the mouse resting
// on it finds.
bool whole_in_tooltip(QLabel* label, const QString& text) {
  QPoint middle = label->rect().center();
  QHelpEvent rest(QEvent::ToolTip, middle, label->mapToGlobal(middle));
  QApplication::sendEvent(label, &rest);
  bool whole = QToolTip::isVisible() && QToolTip::text().contains(text);
  QToolTip::hideText();
  return whole;
}

// Scrolls every part that shows `widget` to it, as a person would, and tells whether it is
// then whole inside each of them and inside the window.
bool brought_into_view(QWidget* widget, QWidget* window) {
  auto areas = scroll_areas_around(widget, window);
  for (QScrollArea* area : areas) area->ensureWidgetVisible(widget, 0, 0);
  QRect rect = in_window(widget, window);
  for (QScrollArea* area : areas)
    if (!in_window(area->viewport(), window).contains(rect)) return false;
  return window->rect().contains(rect);
}

// What a person would miss in `layer`: texts that need more room than they have, buttons
// whose titles are cut, anything wider than the part that shows it, controls that cannot be
// scrolled into the window.
std::vector<std::string> problems_in(QWidget* layer, QWidget* window) {
  std::vector<std::string> problems;
  auto widgets = layer->findChildren<QWidget*>();
  widgets.prepend(layer);
  for (QWidget* w : widgets) {
    if (!shown(w, window)) continue;
    auto areas = scroll_areas_around(w, window);
    int room = areas.empty() ? window->width() : areas.front()->viewport()->width();
    if (w->width() > room && !(areas.size() && pages_of(areas.front(), w)))
      problems.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " \"" +
                         w->accessibleName().toStdString() + "\" is " + std::to_string(w->width()) +
                         " px wide, the part that shows it " + std::to_string(room));
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      const std::string text = label->text().toStdString();
      if (label->wordWrap()) {
        int needed = label->heightForWidth(label->width());
        if (needed > label->height())
          problems.push_back("\"" + text + "\" needs " + std::to_string(needed) + " px of height, has " +
                             std::to_string(label->height()));
      } else {
        QRect room = label->contentsRect();
        QFontMetrics metrics = label->fontMetrics();
        QStringList lines = label->text().split('\n');
        QSize needed(0, metrics.height() + int(lines.size() - 1) * metrics.lineSpacing());
        for (const QString& line : lines) needed.setWidth(std::max(needed.width(), metrics.horizontalAdvance(line)));
        if (needed.width() > room.width() || needed.height() > room.height())
          problems.push_back("\"" + text + "\" needs " + std::to_string(needed.width()) + "x" +
                             std::to_string(needed.height()) + ", has " + std::to_string(room.width()) + "x" +
                             std::to_string(room.height()));
        // Elided where its tooltip shows it whole (a name from the network), else cut.
        QString full = label->accessibleName();
        if (label->text().endsWith(QChar(0x2026)) && !full.isEmpty() && !full.endsWith(QChar(0x2026)) &&
            !whole_in_tooltip(label, full))
          problems.push_back("\"" + full.toStdString() + "\" is cut to \"" + text + "\"");
      }
    }
    bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w);
    if (!control || qobject_cast<QAbstractSlider*>(w->parentWidget())) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The title and its icon with a little padding; the style's least button width aside.
      QString title = button->text().replace("&&", "&");
      int needed = button->fontMetrics().horizontalAdvance(title) + 8 +
                   (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
      if (!title.isEmpty() && needed > button->contentsRect().width())
        problems.push_back("button \"" + title.toStdString() + "\" needs " + std::to_string(needed) + " px, has " +
                           std::to_string(button->contentsRect().width()));
    }
    if (!brought_into_view(w, window))
      problems.push_back(std::string(w->metaObject()->className()) + " \"" + w->accessibleName().toStdString() +
                         "\" cannot be scrolled into the window");
  }
  return problems;
}

// "<dir>/install-failed-network-access.png" for "install failed: network access".
std::string shot_path(const std::string& dir, const std::string& name) {
  std::string file;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      file += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!file.empty() && file.back() != '-')
      file += '-';
  }
  return dir + "/" + file + ".png";
}

class DialogLayout : public ::testing::TestWithParam<ui::Size> {
 protected:
  void SetUp() override { ui::set_animations_enabled(false); }
  void TearDown() override { ui::set_animations_enabled(true); }
};

TEST_P(DialogLayout, EveryTextIsWholeAndEveryControlInsideTheWindow) {
  // A European region: the introduction has its privacy slide.
  test::ScopedEnv eea("LC_ALL", "de_DE.UTF-8");
  for (const walk::Case& c : walk::app_walk()) {
    SCOPED_TRACE(c.name);
    walk::Screens screens(GetParam());
    QWidget* window = screens.window->widget();
    if (GetParam() == kOpened || GetParam() == kSmallestOnItsScreen) {
      // The window opens inside the screen's room and can be made as small as that room.
      QRect room = window->screen()->availableGeometry();
      EXPECT_TRUE(room.contains(window->frameGeometry()))
          << "window " << window->width() << "x" << window->height() << " on a screen with room for "
          << room.width() << "x" << room.height();
      EXPECT_LE(window->minimumWidth(), room.width());
      EXPECT_LE(window->minimumHeight(), room.height());
    }
    c.show(screens);
    QWidget* layer = screens.topLayer();
    ASSERT_NE(layer, nullptr);
    // What the showing asked for, then the layouts that it changed.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // tools/make-screenshots.sh keeps a picture of each screen and dialog at the phone's size,
    // and in the window as it opens on a scaled screen; taken before the checks scroll.
    if (const char* dir = std::getenv("PAVONAR_DIALOG_SHOTS"); dir && *dir && GetParam() == ui::Size{375, 667})
      ASSERT_TRUE(window->grab().save(QString::fromStdString(shot_path(dir, c.name))));
    if (const char* dir = std::getenv("PAVONAR_SCREEN_SHOTS"); dir && *dir && GetParam() == kOpened)
      ASSERT_TRUE(window->grab().save(QString::fromStdString(shot_path(dir, c.name))));
    EXPECT_EQ(problems_in(layer, window), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DialogLayout,
                         ::testing::Values(ui::Size{375, 667}, ui::Size{1000, 667}, ui::Size{320, 480}, kOpened,
                                           kSmallestOnItsScreen),
                         [](const auto& info) {
                           if (info.param == kOpened) return std::string("OpenedOnItsScreen");
                           if (info.param == kSmallestOnItsScreen) return std::string("SmallestOnItsScreen");
                           return std::to_string(int(info.param.width)) + "x" + std::to_string(int(info.param.height));
                         });

}  // namespace
}  // namespace pavonar::app

#include "platform/ui/button.h"

#include <QKeyEvent>
#include <QPushButton>

#include "platform/ui/image.h"
#include "platform/ui/modal_layer.h"
#include "platform/ui/qt_convert.h"

namespace pavonar::ui {
namespace {

constexpr int kIconSize = 24;

// A push button that Enter activates as well as Space.
class ButtonWidget final : public QPushButton {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
      animateClick();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

QString color_text(const Color& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(int(c.red * 255))
      .arg(int(c.green * 255))
      .arg(int(c.blue * 255))
      .arg(c.alpha);
}

}  // namespace

Button::Button(std::string title) : View(new ButtonWidget) {
  auto* button = static_cast<QPushButton*>(widget());
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAutoDefault(false);
  // Handled a loop turn later: an action may take the button off the screen.
  QObject::connect(button, &QPushButton::clicked, button, [this, button] {
    QMetaObject::invokeMethod(button, [this] { tap(); }, Qt::QueuedConnection);
  });
  set_title(std::move(title));
}

void Button::set_title(std::string title) {
  title_ = std::move(title);
  static_cast<QPushButton*>(widget())->setText(button_text(title_));
  refresh_accessibility();
}

void Button::set_title_color(std::optional<Color> color) {
  title_color_ = color;
  refresh_style();
}

void Button::set_background_color(std::optional<Color> color) {
  View::set_background_color(color);
  refresh_style();
}

void Button::refresh_style() {
  // The fill is the button's own (View's fill would be painted over by the button).
  QString style;
  if (title_color_) style += "color: " + color_text(*title_color_) + ";";
  if (auto color = background_color())
    style += "background-color: " + color_text(*color) + "; border-radius: 6px; padding: 6px 12px;";
  widget()->setStyleSheet(style);
}

void Button::set_font(Font font) {
  font_ = font;
  refresh_font();
}

void Button::refresh_font() {
  QFont font = to_qfont(font_, QFont());
  // Bold marks the action Enter presses.
  if (has_action_role(widget(), ActionRole::default_action)) font.setBold(true);
  widget()->setFont(font);
}

void Button::set_image(std::string name) {
  image_name_ = std::move(name);
  auto* button = static_cast<QPushButton*>(widget());
  auto image = image_name_.empty() ? nullptr : Image::named(image_name_);
  button->setIcon(image ? QIcon(image->pixmap()) : QIcon());
  button->setIconSize(QSize(kIconSize, kIconSize));
}

void Button::set_enabled(bool enabled) {
  enabled_ = enabled;
  widget()->setEnabled(enabled);
}

bool Button::tap() {
  if (!enabled_ || !is_user_interaction_enabled()) return false;
  auto self = shared_as<Button>();
  if (!self) return false;
  actions_.send(self);
  return true;
}

void Button::refresh_accessibility() {
  widget()->setAccessibleName(to_qstring(accessibility_label().empty() ? title_ : accessibility_label()));
  widget()->setAccessibleDescription(to_qstring(accessibility_hint()));
}

void Button::set_cancel_action(bool cancel) { mark_action(widget(), ActionRole::cancel_action, cancel); }

void Button::set_default_action(bool on) {
  mark_action(widget(), ActionRole::default_action, on);
  refresh_font();
}

}  // namespace pavonar::ui

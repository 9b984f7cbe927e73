/*
 * Holds an alert's state and pushes it to the panel through refresh, while the typed text stays in
 * the panel's field and is read from there. A click comes back from the panel as an index and goes
 * through tap_button to the delegate, then to the dismissal. Showing and dismissing keep the
 * visible flag, the owning list of shown alerts and the remembered window in step.
 */
#include "platform/ui/alert_view.h"

#include <algorithm>

#include <QLineEdit>

#include "platform/log/log.h"
#include "platform/ui/alert_panel.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"

namespace pavonar::ui {
namespace {

// Shown alert views, held here while on screen.
std::vector<AlertViewPtr>& shown() {
  static std::vector<AlertViewPtr> views;
  return views;
}

}  // namespace

AlertView::AlertView(AlertPanel* panel, std::string title, std::string message,
                     std::weak_ptr<AlertViewDelegate> delegate)
    : View(panel), panel_(panel), title_(std::move(title)), message_(std::move(message)),
      delegate_(std::move(delegate)) {}

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancel_button_title,
                                           std::vector<std::string> other_button_titles) {
  auto view = std::make_shared<AlertView>(new AlertPanel, std::move(title), std::move(message),
                                          std::move(delegate));
  // The cancel button goes in first and gets index 0, so others "OK" and "Later" become 1 and 2.
  // Without one they start at 0 and cancel_index_ stays -1.
  if (cancel_button_title) view->cancel_index_ = view->add_button_with_title(*cancel_button_title);
  for (auto& other : other_button_titles) view->add_button_with_title(std::move(other));
  // The panel stores this handler, so a strong pointer in it would keep the alert alive as long as
  // its panel.
  std::weak_ptr<Responder> weak = view;
  view->panel_->on_click([weak](size_t index) {
    if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->tap_button(long(index));
  });
  // A lone cancel button was drawn as an ordinary one, since its index was stored only after the
  // add had refreshed.
  view->refresh();
  return view;
}

void AlertView::set_title(std::string title) {
  title_ = std::move(title);
  refresh();
}

void AlertView::set_message(std::string message) {
  message_ = std::move(message);
  refresh();
}

long AlertView::add_button_with_title(std::string title) {
  buttons_.push_back(std::move(title));
  refresh();
  return long(buttons_.size()) - 1;
}

std::string AlertView::button_title_at_index(long index) const {
  return index >= 0 && index < number_of_buttons() ? buttons_[size_t(index)] : std::string();
}

// With the cancel button at 0 and one more button this gives 1; with no cancel button, 0.
long AlertView::first_other_button_index() const {
  for (long i = 0; i < number_of_buttons(); ++i)
    if (i != cancel_index_) return i;
  return -1;
}

void AlertView::refresh() {
  panel_->show_text(title_, message_);
  std::vector<AlertButton> buttons;
  for (long i = 0; i < number_of_buttons(); ++i)
    buttons.push_back({buttons_[size_t(i)], i == cancel_index_, false, true});
  panel_->show_buttons(buttons);
  panel_->show_text_field(style_ == AlertViewStyle::plain_text_input, keyboard_ == KeyboardType::number_pad);
}

void AlertView::set_alert_view_style(AlertViewStyle style) {
  style_ = style;
  refresh();
}

void AlertView::set_keyboard_type(KeyboardType type) {
  keyboard_ = type;
  refresh();
}

std::string AlertView::text_field_text() const {
  return style_ == AlertViewStyle::plain_text_input ? panel_->text_field()->text().toStdString() : std::string();
}

// The text is set whatever the style, but text_field_text returns it only in the plain_text_input
// style.
void AlertView::set_text_field_text(const std::string& text) { panel_->text_field()->setText(QString::fromStdString(text)); }

void AlertView::show() {
  if (visible_) return;
  auto self = shared_as<AlertView>();
  visible_ = true;
  shown().push_back(self);
  if (auto window = Window::key_window()) {
    shown_in_ = window;
    window->add_overlay(self);
    run_transition(*self, Transition::fade_in, true, nullptr);
  } else {
    // The alert still counts as visible here, so it can be tapped and dismissed, just without a
    // transition.
    log::warning("Alert view \"%s\" shown without a window", title_.c_str());
  }
}

void AlertView::dismiss_with_clicked_button_index(long index, bool animated) {
  (void)index;
  if (!visible_) return;
  // Taken before the list lets go of the alert, which may be its last owner; the fade's end
  // handler then holds it and the window.
  auto self = shared_as<AlertView>();
  visible_ = false;
  std::erase(shown(), self);
  auto window = shown_in_.lock();
  shown_in_.reset();
  if (!window) return;
  run_transition(*self, Transition::fade_out, animated, [self, window] { window->remove_overlay(self); });
}

bool AlertView::tap_button(long index) {
  if (!visible_ || index < 0 || index >= number_of_buttons()) return false;
  auto self = shared_as<AlertView>();
  // The alert is still visible during this call. If the delegate dismisses it itself, the
  // dismissal below returns at once.
  if (auto delegate = delegate_.lock()) delegate->alertViewClickedButtonAtIndex(self, index);
  dismiss_with_clicked_button_index(index, true);
  return true;
}

bool AlertView::tap_button_titled(const std::string& title) {
  // Of several buttons with the same title, the first is tapped.
  auto it = std::find(buttons_.begin(), buttons_.end(), title);
  return it != buttons_.end() && tap_button(long(it - buttons_.begin()));
}

// Returns a copy, so a caller can dismiss alerts while looping over it.
std::vector<AlertViewPtr> AlertView::visible_alert_views() { return shown(); }

}  // namespace pavonar::ui

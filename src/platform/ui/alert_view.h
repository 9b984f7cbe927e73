#pragma once
// The classic alert view: a title, a message and buttons by index (the cancel button first,
// when there is one), shown over the key window and answered through a delegate that the
// alert holds weakly. A shown alert view keeps itself alive until it is dismissed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace pavonar::ui {

class AlertPanel;
class AlertView;
class Window;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  // A button was tapped; the alert view goes away right after.
  virtual void alertViewClickedButtonAtIndex(const std::shared_ptr<AlertView>& alertView,
                                             long buttonIndex) = 0;
};

enum class AlertViewStyle { default_style, plain_text_input };
enum class KeyboardType { default_type, number_pad };

class AlertView : public View {
 public:
  static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                         std::weak_ptr<AlertViewDelegate> delegate,
                                         std::optional<std::string> cancel_button_title,
                                         std::vector<std::string> other_button_titles = {});
  AlertView(AlertPanel* panel, std::string title, std::string message,
            std::weak_ptr<AlertViewDelegate> delegate);

  const std::string& title() const { return title_; }
  void set_title(std::string title);
  const std::string& message() const { return message_; }
  void set_message(std::string message);
  std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
  void set_delegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Returns the new button's index.
  long add_button_with_title(std::string title);
  long number_of_buttons() const { return long(buttons_.size()); }
  // Empty text for an index out of range.
  std::string button_title_at_index(long index) const;
  // -1 when there is none.
  long cancel_button_index() const { return cancel_index_; }
  long first_other_button_index() const;

  // The plain-text-input style adds one text field under the message.
  AlertViewStyle alert_view_style() const { return style_; }
  void set_alert_view_style(AlertViewStyle style);
  void set_keyboard_type(KeyboardType type);
  // The text field's text (empty without one); tests type with the setter.
  std::string text_field_text() const;
  void set_text_field_text(const std::string& text);

  void show();
  bool is_visible() const { return visible_; }
  // Takes the alert away as if the button had been tapped, without telling the delegate.
  void dismiss_with_clicked_button_index(long index, bool animated);

  // What a tap on a button does: the delegate hears of it, then the alert goes. False when
  // the alert is not on screen or has no such button.
  bool tap_button(long index);
  bool tap_button_titled(const std::string& title);

  // The alert views on screen, in the order they were shown.
  static std::vector<std::shared_ptr<AlertView>> visible_alert_views();

 private:
  void refresh();

  AlertPanel* panel_;
  std::weak_ptr<Window> shown_in_;
  std::string title_;
  std::string message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  long cancel_index_ = -1;
  AlertViewStyle style_ = AlertViewStyle::default_style;
  KeyboardType keyboard_ = KeyboardType::default_type;
  bool visible_ = false;
};

using AlertViewPtr = std::shared_ptr<AlertView>;

}  // namespace pavonar::ui

#pragma once
// A push button: a title and/or an image from the bundle, its actions run on a click, on
// Space or Enter while it has the keyboard focus, and on assistive technology's press.
// A disabled button ignores all three. Assistive technology reads the title, or the
// accessibility label when one is set (an image-only button needs one).

#include <optional>
#include <string>

#include "platform/ui/control_actions.h"
#include "platform/ui/view.h"

namespace pavonar::ui {

class Button : public View {
 public:
  using Action = ControlActions<Button>::Action;

  explicit Button(std::string title = {});

  const std::string& title() const { return title_; }
  void set_title(std::string title);
  std::optional<Color> title_color() const { return title_color_; }
  void set_title_color(std::optional<Color> color);
  void set_background_color(std::optional<Color> color) override;
  Font font() const { return font_; }
  void set_font(Font font);
  // An image of the bundle shown before the title; empty for none.
  const std::string& image_name() const { return image_name_; }
  void set_image(std::string name);

  bool is_enabled() const { return enabled_; }
  void set_enabled(bool enabled);

  void add_action(Action action) { actions_.add(std::move(action)); }
  // Escape presses it while its screen is the window's top sheet (a "Done" or "Cancel").
  void set_cancel_action(bool cancel);
  // Its screen's main action, drawn bold: the focus starts on it when the screen comes up
  // over the window, and Enter presses it while no other button has the focus.
  void set_default_action(bool on);
  // What a click does: runs the actions now when the button is enabled and takes
  // interaction. False when nothing ran.
  bool tap();

 protected:
  void refresh_accessibility() override;

 private:
  void refresh_style();
  void refresh_font();

  std::string title_;
  std::optional<Color> title_color_;
  Font font_;
  std::string image_name_;
  bool enabled_ = true;
  ControlActions<Button> actions_;
};

using ButtonPtr = std::shared_ptr<Button>;

}  // namespace pavonar::ui

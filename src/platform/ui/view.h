#pragma once
// A view: one rectangle of the interface, drawn by a Qt widget that the view owns. The view
// keeps its own state (frame, hidden, alpha, tag, subviews, what it tells assistive
// technology), so code and tests read the view, not the widget. A frame set by code places
// the widget; when a Qt layout places it instead (stack views), the frame follows the widget.
// Views are used on the main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/appearance.h"
#include "platform/ui/geometry.h"
#include "platform/ui/responder.h"

class QWidget;
class QObject;

namespace pavonar::ui {

class TapGestureRecognizer;
class ViewController;

class View : public Responder {
 public:
  // A plain, empty view.
  View();
  // A view drawn by `widget` and its children (a Qt control, a Designer form); the view owns
  // the widget from now on. Its frame starts as the widget's geometry.
  explicit View(QWidget* widget);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  QWidget* widget() const;

  Rect frame() const { return frame_; }
  void set_frame(const Rect& frame);
  Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

  bool is_hidden() const { return hidden_; }
  void set_hidden(bool hidden);
  double alpha() const { return alpha_; }
  void set_alpha(double alpha);
  int tag() const { return tag_; }
  void set_tag(int tag) { tag_ = tag; }

  // Filled behind the subviews; none leaves the widget's own background. A corner radius
  // rounds that fill.
  std::optional<Color> background_color() const { return background_color_; }
  virtual void set_background_color(std::optional<Color> color);
  double corner_radius() const { return corner_radius_; }
  void set_corner_radius(double radius);

  // What assistive technology reads for this view (Qt's accessible name and description).
  // Controls fill the label from their text unless one was set here.
  const std::string& accessibility_label() const { return accessibility_label_; }
  void set_accessibility_label(std::string label);
  const std::string& accessibility_hint() const { return accessibility_hint_; }
  void set_accessibility_hint(std::string hint);

  // Whether taps reach the view's gesture recognizers (and a control's actions).
  bool is_user_interaction_enabled() const { return user_interaction_enabled_; }
  void set_user_interaction_enabled(bool enabled);
  // A recognizer sees the view's clicks, and Space or Enter while the view has the keyboard
  // focus (a view with a recognizer takes the focus by Tab).
  void add_gesture_recognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<TapGestureRecognizer>>& gesture_recognizers() const {
    return recognizers_;
  }

  // A subview is held by its superview and drawn inside it, above the earlier ones.
  void add_subview(const std::shared_ptr<View>& view);
  void remove_from_superview();
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // The first view of this tree (this view included) with the tag, or nullptr.
  std::shared_ptr<View> view_with_tag(int tag);

  // Layout runs in passes: set_needs_layout asks for one at the next loop turn (a change of
  // size asks by itself); layout_if_needed runs a pending pass now, also for the subviews.
  // A pass calls layoutSubviews, between the view controller's will/did layout hooks.
  void set_needs_layout();
  void layout_if_needed();
  virtual void layoutSubviews() {}

  // Called once a nib that holds this view has been loaded.
  virtual void awakeFromNib() {}

  // The view controller whose root view this is, or nullptr.
  std::shared_ptr<ViewController> view_controller() const { return view_controller_.lock(); }

 protected:
  // The widget that subviews' widgets go into (a scroll view's content).
  virtual QWidget* subview_parent() const { return widget_; }
  // The label's text for assistive technology when none was set; controls answer their text.
  virtual void refresh_accessibility();
  // Sends one tap to the recognizers (a click, or Space or Enter with the focus).
  void deliver_tap();

 private:
  friend class TapGestureRecognizer;
  friend class ViewController;
  friend class Window;
  class EventWatch;

  void adopt(QWidget* widget);
  void apply_visibility();
  // Takes the widget out of its parent widget (of `parent` only, when given).
  void detach_widget();
  void detach_widget_from(QWidget* parent);

  QWidget* widget_ = nullptr;
  void sync_frame_from_widget();
  void apply_focus_policy();

  EventWatch* event_watch_ = nullptr;
  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  int tag_ = 0;
  bool needs_layout_ = false;
  std::optional<Color> background_color_;
  double corner_radius_ = 0;
  std::string accessibility_label_;
  std::string accessibility_hint_;
  bool user_interaction_enabled_ = true;
  std::vector<std::shared_ptr<TapGestureRecognizer>> recognizers_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<ViewController> view_controller_;
};

using ViewPtr = std::shared_ptr<View>;

}  // namespace pavonar::ui

#pragma once
// The app's window: a top-level Qt widget that shows the root view controller's view, the
// controllers presented over it, and above them the overlays (classic alert views).
//
// The window opens at kDefaultSize, or smaller where its screen's available area (less the
// desktop's frame around it) is smaller, and can be resized down to kMinimumSize, or to that
// area when it is smaller still; every screen's content scrolls where the window is shorter
// than it. The root's view and the sheets take at most kReadableWidth, centred; screens that
// cover the window and the overlays take all of it; under a sheet the window is dimmed, so the
// strip of its presenter above it is plainly out of use. Every presented controller and every overlay is modal: keyboard and mouse reach only
// the top one (platform/ui/modal_layer.h).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"

class QWidget;

namespace pavonar::ui {
class ModalGuard;
}

namespace pavonar::ui {

class Window : public std::enable_shared_from_this<Window> {
 public:
  // A phone-sized window (as far as the screen has room), hidden until make_key_and_visible.
  static constexpr Size kDefaultSize{375, 667};
  static constexpr Size kMinimumSize{320, 480};
  static constexpr double kReadableWidth = 600;

  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  QWidget* widget() const;

  void set_root_view_controller(const ViewControllerPtr& controller);
  ViewControllerPtr root_view_controller() const { return root_; }
  // The last controller of the root's presentation chain (the root when it presents none).
  ViewControllerPtr top_view_controller() const;

  // Shows the window and its root view (which loads, then appears); it becomes the key
  // window, where alert views show.
  void make_key_and_visible();
  static std::shared_ptr<Window> key_window();
  bool is_visible() const;

  std::string title() const;
  void set_title(const std::string& title);

  Size size() const;
  void resize(Size size);

  // Views shown above every controller, covering the window, newest on top.
  void add_overlay(const ViewPtr& view);
  void remove_overlay(const ViewPtr& view);
  const std::vector<ViewPtr>& overlays() const { return overlays_; }

 private:
  friend class ViewController;
  class Surface;

  Rect bounds() const;
  // Keeps the window and its minimum within the room its screen has for it; called when it
  // opens, when the desktop's frame around it is known and when it moves to another screen.
  void fit_to_screen();
  Rect frame_for(const ViewController& controller) const;
  void place(ViewController& controller);
  void unplace(ViewController& controller);
  // Takes the root and everything it presents off this window; their views keep their widgets.
  void release_controllers();
  void relayout();
  // Tells the modal guard which layers are up now.
  void update_layers();

  Surface* surface_;
  ModalGuard* guard_;
  ViewControllerPtr root_;
  std::vector<ViewPtr> overlays_;
  // The dimmed cover under each sheet on the window.
  std::map<const ViewController*, QWidget*> dimmers_;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace pavonar::ui

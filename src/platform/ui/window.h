#pragma once
// The app's window: a top-level Qt widget that shows the root view controller's view, the
// controllers presented over it, and above them the overlays (classic alert views).
//
// The window can be resized down to kMinimumSize. The root's view and the sheets take at
// most kReadableWidth, centred; screens that cover the window and the overlays take all of
// it. Every presented controller and every overlay is modal: keyboard and mouse reach only
// the top one (platform/ui/modal_layer.h).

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
  // A phone-sized window, hidden until make_key_and_visible.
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
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace pavonar::ui

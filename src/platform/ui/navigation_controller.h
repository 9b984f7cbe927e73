#pragma once
// A navigation controller: a bar at the top with the top controller's title and bar buttons
// (and a "Back" button when there is a controller to go back to), and below it the view of
// the top controller of its stack. Pushing and popping tell the controllers that appear and
// disappear while the navigation controller is on screen. Going back gives the focus to the
// control that had it when the screen was pushed (the row that opened it).

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/stack_view.h"
#include "platform/ui/view_controller.h"

namespace pavonar::ui {

class NavigationBar : public StackView {
 public:
  NavigationBar();
  const std::shared_ptr<Label>& title_label() const { return title_label_; }
  // The buttons shown now at the left and right ends (nullptr: none).
  const ButtonPtr& left_button() const { return left_; }
  const ButtonPtr& right_button() const { return right_; }
  // The view of its own shown at the right end in place of a button (nullptr: none).
  const ViewPtr& right_view() const { return right_view_; }

 private:
  friend class NavigationController;
  void show(const std::string& title, ButtonPtr left, ButtonPtr right, ViewPtr right_view = nullptr);
  std::shared_ptr<Label> title_label_;
  ButtonPtr left_;
  ButtonPtr right_;
  ViewPtr right_view_;
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(ViewControllerPtr root);

  const std::vector<ViewControllerPtr>& view_controllers() const { return stack_; }
  ViewControllerPtr top_view_controller() const { return stack_.empty() ? nullptr : stack_.back(); }
  std::shared_ptr<NavigationBar> navigation_bar();

  void push_view_controller(const ViewControllerPtr& controller, bool animated);
  // The controller taken off, or nullptr when only the root is left.
  ViewControllerPtr pop_view_controller(bool animated);

  // Shows the top controller's navigation item again (a changed title or button).
  void refresh_bar();

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void show_top();

  std::vector<ViewControllerPtr> stack_;
  // For each controller of the stack, the control that had the focus when it was pushed.
  std::vector<QPointer<QWidget>> opened_from_;
  std::shared_ptr<NavigationBar> bar_;
  std::shared_ptr<View> container_;
  ViewControllerPtr shown_;
  ButtonPtr back_button_;
  bool on_screen_ = false;
};

using NavigationControllerPtr = std::shared_ptr<NavigationController>;

}  // namespace pavonar::ui

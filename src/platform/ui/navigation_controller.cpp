#include "platform/ui/navigation_controller.h"

#include <QStackedLayout>
#include <QWidget>

namespace pavonar::ui {

NavigationBar::NavigationBar() : StackView(StackAxis::horizontal), title_label_(std::make_shared<Label>()) {
  set_layout_margins(6, 8, 6, 8);
  title_label_->set_font(Font::bold_system(0));
  title_label_->set_text_alignment(TextAlignment::center);
  widget()->setMinimumHeight(44);
  // Opaque: what lies under a sheet never shows through its title.
  widget()->setAutoFillBackground(true);
  widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void NavigationBar::show(const std::string& title, ButtonPtr left, ButtonPtr right, ViewPtr right_view) {
  for (auto& view : std::vector<ViewPtr>(arranged_subviews())) remove_arranged_subview(view);
  title_label_->set_text(title);
  left_ = std::move(left);
  right_ = right_view ? nullptr : std::move(right);
  right_view_ = std::move(right_view);
  // The title stays centred: each end gets a box, empty or not.
  auto left_box = std::make_shared<StackView>(StackAxis::horizontal);
  auto right_box = std::make_shared<StackView>(StackAxis::horizontal);
  if (left_) left_box->add_arranged_subview(left_);
  left_box->add_stretch();
  right_box->add_stretch();
  if (right_) right_box->add_arranged_subview(right_);
  if (right_view_) right_box->add_arranged_subview(right_view_);
  add_arranged_subview(left_box, 1);
  add_arranged_subview(title_label_, 2);
  add_arranged_subview(right_box, 1);
}

NavigationController::NavigationController(ViewControllerPtr root) {
  if (root) {
    stack_.push_back(std::move(root));
    opened_from_.emplace_back();
  }
}

std::shared_ptr<NavigationBar> NavigationController::navigation_bar() {
  view();
  return bar_;
}

void NavigationController::loadView() {
  auto column = std::make_shared<StackView>(StackAxis::vertical);
  column->set_spacing(0);
  bar_ = std::make_shared<NavigationBar>();
  container_ = std::make_shared<View>();
  new QStackedLayout(container_->widget());
  column->add_arranged_subview(bar_);
  column->add_arranged_subview(container_, 1);
  column->widget()->setAutoFillBackground(true);
  set_view(column);
  auto self = shared_as<NavigationController>();
  for (auto& child : stack_) child->parent_ = self;
  show_top();
}

void NavigationController::show_top() {
  if (!bar_) return;
  auto top = top_view_controller();
  if (shown_ != top) {
    if (shown_ && shown_->is_view_loaded()) shown_->view()->remove_from_superview();
    shown_ = top;
    if (top) {
      auto view = top->view();
      container_->add_subview(view);
      container_->widget()->layout()->addWidget(view->widget());
      static_cast<QStackedLayout*>(container_->widget()->layout())->setCurrentWidget(view->widget());
    }
  }
  refresh_bar();
  // Laid out now, so the shown controller's frame is right before it appears.
  view()->widget()->layout()->activate();
  container_->widget()->layout()->activate();
}

void NavigationController::refresh_bar() {
  if (!bar_) return;
  auto top = top_view_controller();
  if (!top) {
    bar_->show({}, nullptr, nullptr);
    return;
  }
  const NavigationItem& item = top->navigation_item();
  ButtonPtr left = item.left_bar_button;
  if (!left && stack_.size() > 1) {
    if (!back_button_) {
      back_button_ = std::make_shared<Button>("Back");
      back_button_->set_cancel_action(true);
      std::weak_ptr<Responder> weak = weak_from_this();
      back_button_->add_action([weak](const ButtonPtr&) {
        if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) self->pop_view_controller(true);
      });
    }
    left = back_button_;
  }
  bar_->show(item.title.empty() ? top->title() : item.title, left, item.right_bar_button, item.right_bar_view);
}

void NavigationController::push_view_controller(const ViewControllerPtr& controller, bool animated) {
  if (!controller) return;
  auto previous = top_view_controller();
  controller->parent_ = shared_as<NavigationController>();
  stack_.push_back(controller);
  QWidget* focused = is_view_loaded() ? view()->widget()->window()->focusWidget() : nullptr;
  opened_from_.emplace_back(focused && view()->widget()->isAncestorOf(focused) ? focused : nullptr);
  if (!is_view_loaded()) return;
  controller->view();  // loaded before it is told it appears
  if (on_screen_ && previous) previous->viewWillDisappear(animated);
  if (on_screen_) controller->viewWillAppear(animated);
  show_top();
  if (on_screen_ && previous) previous->viewDidDisappear(animated);
  if (on_screen_) controller->viewDidAppear(animated);
}

ViewControllerPtr NavigationController::pop_view_controller(bool animated) {
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  stack_.pop_back();
  QPointer<QWidget> opened_from = opened_from_.back();
  opened_from_.pop_back();
  auto top = top_view_controller();
  if (!is_view_loaded()) {
    popped->parent_.reset();
    return popped;
  }
  if (on_screen_) popped->viewWillDisappear(animated);
  if (on_screen_) top->viewWillAppear(animated);
  show_top();
  if (on_screen_) popped->viewDidDisappear(animated);
  if (on_screen_) top->viewDidAppear(animated);
  if (opened_from && opened_from->isVisibleTo(view()->widget()) && opened_from->isEnabled())
    opened_from->setFocus(Qt::OtherFocusReason);
  popped->parent_.reset();
  return popped;
}

void NavigationController::viewWillAppear(bool animated) {
  if (auto top = top_view_controller()) top->viewWillAppear(animated);
}

void NavigationController::viewDidAppear(bool animated) {
  on_screen_ = true;
  if (auto top = top_view_controller()) top->viewDidAppear(animated);
}

void NavigationController::viewWillDisappear(bool animated) {
  if (auto top = top_view_controller()) top->viewWillDisappear(animated);
}

void NavigationController::viewDidDisappear(bool animated) {
  on_screen_ = false;
  if (auto top = top_view_controller()) top->viewDidDisappear(animated);
}

}  // namespace pavonar::ui

#include "platform/ui/window.h"

#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/queue.h"
#include "platform/ui/modal_layer.h"

namespace pavonar::ui {

namespace {
// A sheet leaves this much of its presenter visible above it.
constexpr double kSheetTopInset = 40;

std::weak_ptr<Window>& key_window_slot() {
  static std::weak_ptr<Window> window;
  return window;
}
}  // namespace

std::shared_ptr<Window> Window::key_window() { return key_window_slot().lock(); }

class Window::Surface final : public QWidget {
 public:
  explicit Surface(Window* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

 protected:
  // Tab and Shift+Tab stay inside the top alert or sheet.
  bool focusNextPrevChild(bool next) override {
    if (owner_ && owner_->guard_->cycle_focus(next)) return true;
    return QWidget::focusNextPrevChild(next);
  }

  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (owner_) owner_->relayout();
  }

  // Once shown, the desktop's frame is known (it may come a little later, with a move) and
  // the window can move to another screen: the room for it is measured again each time.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (!owner_) return;
    owner_->fit_to_screen();
    if (QWindow* handle = windowHandle(); handle && !watching_screen_) {
      watching_screen_ = true;
      QObject::connect(handle, &QWindow::screenChanged, this, [this] {
        if (owner_) owner_->fit_to_screen();
      });
    }
  }

  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    QSize frame = frameGeometry().size() - size();
    if (owner_ && frame != frame_) {
      frame_ = frame;
      owner_->fit_to_screen();
    }
  }

 private:
  Window* owner_;
  bool watching_screen_ = false;
  QSize frame_;
};

Window::Window() : surface_(new Surface(this)), guard_(new ModalGuard(surface_)) {
  surface_->resize(int(kDefaultSize.width), int(kDefaultSize.height));
  surface_->setMinimumSize(int(kMinimumSize.width), int(kMinimumSize.height));
  fit_to_screen();
}

Window::~Window() {
  delete guard_;
  guard_ = nullptr;
  surface_->detach();
  for (auto& overlay : overlays_) overlay->detach_widget_from(surface_);
  // Controllers that live on keep their views; the window's widget goes.
  release_controllers();
  delete surface_;
}

QWidget* Window::widget() const { return surface_; }

Rect Window::bounds() const { return {0, 0, double(surface_->width()), double(surface_->height())}; }

void Window::fit_to_screen() {
  QScreen* screen = surface_->screen();
  if (!screen) return;
  // Device-independent pixels: at 200 % a 1920 x 1080 screen has room for 960 x 540 less its
  // panels and the window's frame.
  QSize room = screen->availableGeometry().size() - (surface_->frameGeometry().size() - surface_->size());
  room = room.expandedTo(QSize(1, 1));
  QSize least(int(kMinimumSize.width), int(kMinimumSize.height));
  surface_->setMinimumSize(least.boundedTo(room));
  if (surface_->width() > room.width() || surface_->height() > room.height())
    surface_->resize(surface_->size().boundedTo(room));
}

Size Window::size() const { return bounds().size(); }

void Window::resize(Size size) {
  surface_->resize(int(std::lround(size.width)), int(std::lround(size.height)));
  relayout();
}

std::string Window::title() const { return surface_->windowTitle().toStdString(); }

void Window::set_title(const std::string& title) {
  surface_->setWindowTitle(QString::fromStdString(title));
}

bool Window::is_visible() const { return surface_->isVisible(); }

ViewControllerPtr Window::top_view_controller() const {
  auto top = root_;
  while (top && top->presented_view_controller()) top = top->presented_view_controller();
  return top;
}

void Window::set_root_view_controller(const ViewControllerPtr& controller) {
  if (controller == root_) return;
  release_controllers();
  root_ = controller;
  if (!root_) return;
  root_->window_ = weak_from_this();
  if (!is_visible()) return;
  root_->viewWillAppear(false);
  place(*root_);
  dispatch::dispatch_on_main([root = root_] { root->viewDidAppear(false); });
}

void Window::make_key_and_visible() {
  key_window_slot() = weak_from_this();
  if (is_visible()) return;
  if (root_) {
    root_->view();
    root_->viewWillAppear(false);
    place(*root_);
  }
  fit_to_screen();
  surface_->show();
  surface_->activateWindow();
  if (root_) dispatch::dispatch_on_main([root = root_] { root->viewDidAppear(false); });
}

Rect Window::frame_for(const ViewController& controller) const {
  Rect whole = bounds();
  double width = std::min(whole.width, kReadableWidth);
  Rect column{std::floor((whole.width - width) / 2), 0, width, whole.height};
  if (&controller == root_.get()) return column;
  if (controller.modal_presentation_style() == ModalPresentationStyle::automatic) {
    double inset = std::min(kSheetTopInset, whole.height);
    return {column.x, inset, column.width, whole.height - inset};
  }
  return whole;
}

void Window::place(ViewController& controller) {
  auto view = controller.view();
  QWidget* widget = view->widget();
  widget->setParent(surface_);
  view->set_frame(frame_for(controller));
  view->set_needs_layout();
  view->apply_visibility();
  if (&controller != root_.get() && controller.modal_presentation_style() == ModalPresentationStyle::automatic) {
    QWidget*& dimmer = dimmers_[&controller];
    if (!dimmer) {
      dimmer = new QWidget(surface_);
      dimmer->setObjectName("sheetDimmer");
      dimmer->setAttribute(Qt::WA_StyledBackground);
      dimmer->setStyleSheet("#sheetDimmer { background: rgba(0, 0, 0, 100); }");
    }
    dimmer->setGeometry(surface_->rect());
    dimmer->show();
    dimmer->raise();
  }
  widget->raise();
  for (auto& overlay : overlays_) overlay->widget()->raise();
  update_layers();
}

void Window::unplace(ViewController& controller) {
  if (controller.is_view_loaded()) controller.view()->detach_widget_from(surface_);
  if (auto it = dimmers_.find(&controller); it != dimmers_.end()) {
    delete it->second;
    dimmers_.erase(it);
  }
  update_layers();
}

void Window::update_layers() {
  if (!guard_) return;
  std::vector<QWidget*> layers;
  if (root_)
    for (auto c = root_->presented_view_controller(); c; c = c->presented_view_controller())
      if (c->is_view_loaded() && c->view()->widget()->parentWidget() == surface_) layers.push_back(c->view()->widget());
  for (auto& overlay : overlays_) layers.push_back(overlay->widget());
  guard_->set_layers(layers);
}

void Window::release_controllers() {
  // The whole chain: a screen the old root still presents would otherwise keep its widget
  // on this window, and the window would delete it under its view.
  for (auto c = root_; c; c = c->presented_view_controller()) {
    unplace(*c);
    c->window_.reset();
  }
}

void Window::relayout() {
  for (auto c = root_; c; c = c->presented_view_controller())
    if (c->is_view_loaded()) c->view()->set_frame(frame_for(*c));
  for (auto& overlay : overlays_) overlay->set_frame(bounds());
  for (auto& [controller, dimmer] : dimmers_) dimmer->setGeometry(surface_->rect());
}

void Window::add_overlay(const ViewPtr& view) {
  if (!view) return;
  remove_overlay(view);
  overlays_.push_back(view);
  view->widget()->setParent(surface_);
  view->set_frame(bounds());
  view->apply_visibility();
  view->widget()->raise();
  update_layers();
}

void Window::remove_overlay(const ViewPtr& view) {
  auto it = std::find(overlays_.begin(), overlays_.end(), view);
  if (it == overlays_.end()) return;
  auto keep = *it;
  overlays_.erase(it);
  keep->detach_widget_from(surface_);
  update_layers();
}

}  // namespace pavonar::ui

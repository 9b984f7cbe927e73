/*
 * Runs a view controller's life: loading its view on first use, presenting and dismissing other
 * controllers, and performing segues. `presented_` and `presenting_` link a presenter and the
 * controller shown over it, and `being_presented_` and `being_dismissed_` mark a change under way.
 * Presenting and dismissing first send the "will" hooks, then let run_transition move the view,
 * and send the "did" hooks at the end. An unanimated dismissal skips the transition and finishes
 * within the call.
 */
#include "platform/ui/view_controller.h"

#include <cxxabi.h>

#include <QWidget>

#include <cstdlib>
#include <typeinfo>

#include "platform/dispatch/queue.h"
#include "platform/log/log.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/transition.h"
#include "platform/ui/window.h"

namespace pavonar::ui {

std::string class_name_of(const Responder& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  // __cxa_demangle allocates its result with malloc, so the caller frees it, after the copy into
  // `name`. Freeing null after a failure does nothing.
  std::free(readable);
  return name;
}

ViewController::ViewController() = default;

ViewController::~ViewController() = default;

std::shared_ptr<ViewController> ViewController::self() { return shared_as<ViewController>(); }

std::shared_ptr<View> ViewController::view() {
  // The view loads on first use. It is set before viewDidLoad runs, so that hook can call view()
  // without loading again; a loadView that sets nothing gets a plain view. An override of loadView
  // must not call view(), which would start the load over.
  if (!view_) {
    loadView();
    if (!view_) set_view(std::make_shared<View>());
    viewDidLoad();
  }
  return view_;
}

std::shared_ptr<Window> ViewController::window() const {
  // A controller placed in a window knows it directly, as a presented one does; a child finds it
  // through its parents.
  if (auto window = window_.lock()) return window;
  if (auto parent = parent_.lock()) return parent->window();
  return nullptr;
}

std::shared_ptr<NavigationController> ViewController::navigation_controller() const {
  // The search starts at the parent, so a navigation controller does not find itself.
  for (auto parent = parent_.lock(); parent; parent = parent->parent_.lock())
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(parent)) return navigation;
  return nullptr;
}

void ViewController::set_title(std::string title) {
  title_ = std::move(title);
  if (auto navigation = navigation_controller()) navigation->refresh_bar();
}

void ViewController::loadView() { set_view(std::make_shared<View>()); }

void ViewController::set_view(std::shared_ptr<View> view) {
  // The old view must stop naming this controller, or its layout passes would go on calling the
  // hooks here.
  if (view_) view_->view_controller_.reset();
  view_ = std::move(view);
  if (view_) view_->view_controller_ = self();
}

void ViewController::present_view_controller(const std::shared_ptr<ViewController>& controller,
                                             bool animated, Completion completion) {
  auto presenter = self();
  if (!controller || !presenter) return;
  if (presented_) {
    log::warning("Attempt to present %s on %s which is already presenting %s",
               class_name_of(*controller).c_str(), class_name_of(*this).c_str(),
               class_name_of(*presented_).c_str());
    return;
  }
  // Having a window counts as shown, so a child of a controller on screen is turned down too.
  if (controller == presenter || controller->presenting_.lock() || controller->window()) {
    log::warning("Application tried to present %s, which is already shown",
               class_name_of(*controller).c_str());
    return;
  }
  auto window = this->window();
  if (!window) {
    log::warning("Attempt to present %s on %s whose view is not in the window hierarchy",
               class_name_of(*controller).c_str(), class_name_of(*this).c_str());
    return;
  }

  // The links and the window are set before view() is called, so a viewDidLoad that runs now
  // already finds its window and presenter.
  presented_ = controller;
  controller->presenting_ = presenter;
  controller->window_ = window;
  controller->being_presented_ = true;
  bool covers = controller->modal_presentation_style() == ModalPresentationStyle::full_screen;

  auto view = controller->view();
  controller->viewWillAppear(animated);
  // Only a full-screen presentation covers the presenter; with other styles it stays visible and
  // gets no disappear hooks.
  if (covers) viewWillDisappear(animated);
  window->place(*controller);
  bool alert_like = controller->modal_presentation_style() == ModalPresentationStyle::over_full_screen;
  run_transition(*view, alert_like ? Transition::fade_in : Transition::slide_in, animated,
                 [presenter, controller, covers, animated, completion = std::move(completion)] {
                   // Cleared before the hook, so a dismissal asked for in viewDidAppear starts at
                   // once instead of being put off.
                   controller->being_presented_ = false;
                   controller->viewDidAppear(animated);
                   // viewDidAppear may already have dismissed the controller; the presenter must
                   // then stay visible. Otherwise it is hidden only now, because it could be seen
                   // behind the moving view until the end.
                   if (covers && presenter->presented_ == controller) {
                     if (presenter->is_view_loaded()) presenter->view()->widget()->hide();
                     presenter->viewDidDisappear(animated);
                   }
                   if (completion) completion();
                   if (auto pending = std::move(controller->dismissal_after_presentation_)) {
                     // A moved-from std::function has no specified content, so the slot is emptied
                     // explicitly before the dismissal runs.
                     controller->dismissal_after_presentation_ = nullptr;
                     pending();
                   }
                 });
}

void ViewController::dismiss_view_controller(bool animated, Completion completion) {
  std::shared_ptr<ViewController> presenter;
  std::shared_ptr<ViewController> target;
  // What this controller presents goes first; only when it presents nothing does it go itself. If
  // A presents B and B presents C, a call on A removes B and C, while a call on B or on C removes
  // just C.
  if (presented_) {
    presenter = self();
    target = presented_;
  } else if ((presenter = presenting_.lock())) {
    target = self();
  } else {
    if (completion) dispatch::dispatch_on_main(std::move(completion));
    return;
  }
  if (!presenter) return;
  if (target->being_presented_) {
    // Dismissed as soon as its presentation has ended.
    target->dismissal_after_presentation_ = [presenter, animated, completion] {
      presenter->dismiss_view_controller(animated, completion);
    };
    return;
  }
  if (target->being_dismissed_) {
    log::warning("Attempt to dismiss %s while it is being dismissed", class_name_of(*target).c_str());
    return;
  }

  std::vector<std::shared_ptr<ViewController>> chain;  // target first, top last
  for (auto c = target; c; c = c->presented_) chain.push_back(c);
  for (auto& c : chain) c->being_dismissed_ = true;
  bool presenter_covered = target->modal_presentation_style() == ModalPresentationStyle::full_screen;

  // Hooks run from the top down: with B and C going, C hears it before B.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->viewWillDisappear(animated);
  if (presenter_covered) {
    presenter->viewWillAppear(animated);
    // Undoes the hiding done at the end of the full-screen presentation, before the view above
    // moves away. A view that was set hidden stays hidden.
    if (presenter->is_view_loaded()) presenter->view()->apply_visibility();
  }
  // Only the top one moves; the ones between go at once.
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    if (chain[i]->is_view_loaded()) chain[i]->view()->widget()->hide();

  auto top_view = chain.back()->view();
  // Holds the presenter and the whole chain by shared pointer, so they live until their last hooks
  // have run.
  auto finish = [presenter, chain, presenter_covered, animated] {
    presenter->finish_dismissal(chain, presenter_covered, animated);
  };
  bool alert_like = chain.back()->modal_presentation_style() == ModalPresentationStyle::over_full_screen;
  if (!animated) {
    // Without animation the hierarchy changes at once, so the caller may present again.
    finish();
    if (completion) dispatch::dispatch_on_main(std::move(completion));
    return;
  }
  run_transition(*top_view, alert_like ? Transition::fade_out : Transition::slide_out, animated,
                 [finish, completion = std::move(completion)] {
                   finish();
                   if (completion) completion();
                 });
}

void ViewController::finish_dismissal(const std::vector<std::shared_ptr<ViewController>>& chain,
                                      bool presenter_covered, bool animated) {
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto& c = *it;
    // The window is looked up before `window_` is reset below, since unplace is called on it.
    // viewDidDisappear also still finds the window and the presenter.
    if (auto window = c->window()) window->unplace(*c);
    c->viewDidDisappear(animated);
    c->presenting_.reset();
    c->presented_.reset();
    c->window_.reset();
    c->being_dismissed_ = false;
  }
  // Reset before viewDidAppear, so that hook can present another controller without being turned
  // down as already presenting.
  presented_.reset();
  if (presenter_covered) viewDidAppear(animated);
}

void ViewController::perform_segue(const std::string& identifier, const ResponderPtr& sender) {
  if (!storyboard_)
    throw std::invalid_argument("view controller " + class_name_of(*this) +
                                " has no segue with identifier '" + identifier + "'");
  auto segue = storyboard_->make_segue(*this, identifier);
  // Runs between making and performing the segue, so an override can set things up before anything
  // is shown.
  prepareForSegue(segue, sender);
  segue->perform();
}

}  // namespace pavonar::ui

/*
 * Carries the application from launch to termination and turns what the desktop reports into calls
 * on the delegate. Focus, window visibility and session lock go through DesktopSignals into the
 * state tracker, which calls report for each change; report tells the delegate, then posts the
 * matching notification. The signals are connected once the window is up and cut first when the
 * application ends, so late desktop events no longer reach the tracker.
 */
#include "platform/ui/application.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/notification_center.h"
#include "platform/log/log.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/session_lock_watch.h"
#include "platform/ui/url_not_opened_alert.h"

namespace pavonar::ui {
namespace {

Application* shared_application = nullptr;

// A maximized or full-screen window counts as shown, just as a normal one does.
bool window_shown(QWindow* window) {
  auto visibility = window->visibility();
  return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

}  // namespace

// The desktop's signals that make up the application's state.
class Application::DesktopSignals {
 public:
  // The tracker is held by reference and must outlive this object; Application declares desktop_
  // after tracker_, so it is destroyed first. session_ is also the context of both connections.
  DesktopSignals(ApplicationStateTracker& tracker, QWindow* window)
      : session_([&tracker](bool locked) { tracker.set_session_locked(locked); }) {
    focus_ = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &session_,
                              [&tracker](Qt::ApplicationState state) {
                                tracker.set_window_focused(state == Qt::ApplicationActive);
                              });
    // Without a native window only focus and the session lock are followed; visibility_ then stays
    // empty, and disconnecting it does nothing.
    if (window)
      visibility_ = QObject::connect(window, &QWindow::visibilityChanged, &session_,
                                     [&tracker, window] { tracker.set_window_shown(window_shown(window)); });
  }
  ~DesktopSignals() {
    QObject::disconnect(focus_);
    QObject::disconnect(visibility_);
  }

 private:
  SessionLockWatch session_;
  QMetaObject::Connection focus_;
  QMetaObject::Connection visibility_;
};

Application& Application::shared() {
  if (!shared_application) {
    std::fputs("Application::shared() called without a running application\n", stderr);
    std::abort();
  }
  return *shared_application;
}

bool Application::exists() { return shared_application != nullptr; }

// A null opener is replaced by the desktop's, so the URL methods can use opener_ unchecked.
Application::Application(std::shared_ptr<UrlOpener> opener)
    : opener_(opener ? std::move(opener) : make_desktop_url_opener()),
      tracker_([this](ApplicationStateChange change) { report(change); }) {
  shared_application = this;
}

Application::~Application() {
  // The signals go first, so no state change is reported during the teardown. The delegate is
  // handed a null window before window_ is released, and shared() keeps working until the last
  // line.
  desktop_.reset();
  for (auto& alert : AlertView::visible_alert_views()) alert->dismiss_with_clicked_button_index(0, false);
  if (delegate_) delegate_->setWindow(nullptr);
  window_.reset();
  delegate_.reset();
  if (shared_application == this) shared_application = nullptr;
}

void Application::launch(ApplicationDelegatePtr delegate, const StoryboardPtr& main_storyboard,
                         const std::string& window_title) {
  delegate_ = std::move(delegate);
  window_ = std::make_shared<Window>();
  window_->set_title(window_title);
  if (main_storyboard) window_->set_root_view_controller(main_storyboard->instantiate_initial_view_controller());
  if (delegate_) {
    delegate_->setWindow(window_);
    delegate_->applicationDidFinishLaunchingWithOptions(*this, LaunchOptions{});
  }
  window_->make_key_and_visible();

  // Read only after the window is shown, because a widget has no native handle until its window is
  // created.
  QWindow* handle = window_->widget()->windowHandle();
  desktop_ = std::make_unique<DesktopSignals>(tracker_, handle);
  // Signals tell only of later changes, so the present state is read once by hand: a window that
  // was already active before the connection would otherwise never count as focused.
  if (handle) tracker_.set_window_shown(window_shown(handle));
  tracker_.set_window_focused(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void Application::terminate() {
  if (terminated_) return;
  // Set before the delegate is called, so a terminate() from inside its callbacks returns at once.
  terminated_ = true;
  desktop_.reset();
  // Runs before applicationWillTerminate, so the delegate hears of the move to the background
  // first.
  tracker_.terminate();
  if (delegate_) delegate_->applicationWillTerminate(*this);
  foundation::NotificationCenter::default_center().post(kApplicationWillTerminateNotification);
}

void Application::report(ApplicationStateChange change) {
  using Change = ApplicationStateChange;
  // Every case must set the name; a new kind of change without a case here would post a null one.
  const char* name = nullptr;
  switch (change) {
    case Change::will_resign_active:
      if (delegate_) delegate_->applicationWillResignActive(*this);
      name = kApplicationWillResignActiveNotification;
      break;
    case Change::did_enter_background:
      if (delegate_) delegate_->applicationDidEnterBackground(*this);
      name = kApplicationDidEnterBackgroundNotification;
      break;
    case Change::will_enter_foreground:
      if (delegate_) delegate_->applicationWillEnterForeground(*this);
      name = kApplicationWillEnterForegroundNotification;
      break;
    case Change::did_become_active:
      if (delegate_) delegate_->applicationDidBecomeActive(*this);
      name = kApplicationDidBecomeActiveNotification;
      break;
  }
  foundation::NotificationCenter::default_center().post(name);
}

void Application::open_url(const std::string& url) {
  // The address is captured by copy, since the answer may come after the caller's string is gone.
  opener_->open(url, [url](bool taken) {
    if (!taken) show_url_not_opened(url);
  });
}

void Application::open_url(const std::string& url, std::function<void(bool taken)> taken) {
  // No alert is shown on this path; the result goes to the caller alone.
  opener_->open(url, std::move(taken));
}

bool Application::can_open_url(const std::string& url) { return opener_->can_open(url); }

}  // namespace pavonar::ui

#pragma once
// The application object: one per process while the app runs. It launches the app (the
// delegate, the main storyboard's root controller in a window), follows the application's
// state from the desktop and tells the delegate and the notification centre of each change,
// and opens URLs. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/application_delegate.h"
#include "platform/ui/application_state.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"

namespace pavonar::ui {

class SessionLockWatch;

class Application {
 public:
  // The address that opens this app's own page of settings.
  static constexpr const char* kOpenSettingsURLString = "app-settings:";

  // The running application; only while one exists (aborts otherwise).
  static Application& shared();
  static bool exists();

  // Becomes the shared application. `opener` answers open_url and can_open_url.
  explicit Application(std::shared_ptr<UrlOpener> opener);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The launch, in this order: the main storyboard's initial controller becomes the root of
  // a new window titled `window_title`, which the delegate is given; the delegate's
  // applicationDidFinishLaunchingWithOptions; the window is shown (the root view loads and
  // appears). State changes follow from the desktop.
  void launch(ApplicationDelegatePtr delegate, const StoryboardPtr& main_storyboard,
              const std::string& window_title);
  // The end: the application goes to the background (if it is not there) and the delegate
  // hears applicationWillTerminate. Only the first call counts.
  void terminate();

  ApplicationDelegatePtr delegate() const { return delegate_; }
  WindowPtr key_window() const { return window_; }
  ApplicationState application_state() const { return tracker_.state(); }

  // Opens the URL; when nothing takes it, the user is told so with the address
  // (show_url_not_opened).
  void open_url(const std::string& url);
  // `taken` hears on the main queue whether the desktop took the URL; the caller tells the
  // user when it did not.
  void open_url(const std::string& url, std::function<void(bool taken)> taken);
  bool can_open_url(const std::string& url);
  UrlOpener& url_opener() { return *opener_; }

  // What the desktop says, as the state tracker hears it (tests drive these too).
  ApplicationStateTracker& state_tracker() { return tracker_; }

 private:
  class DesktopSignals;

  void report(ApplicationStateChange change);

  std::shared_ptr<UrlOpener> opener_;
  ApplicationDelegatePtr delegate_;
  WindowPtr window_;
  ApplicationStateTracker tracker_;
  std::unique_ptr<DesktopSignals> desktop_;
  bool terminated_ = false;
};

}  // namespace pavonar::ui

#pragma once
// The application's state as the phone knows it (active, inactive, background), worked out
// from what the desktop says: whether the window is shown (not minimised or hidden),
// whether it has the focus, and whether the session is locked.

#include <functional>

namespace pavonar::ui {

enum class ApplicationState { active, inactive, background };

// Names of the notifications the application posts (default centre, no object) as its state
// changes, right after telling its delegate.
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";

enum class ApplicationStateChange {
  will_resign_active,
  did_enter_background,
  will_enter_foreground,
  did_become_active,
};

// Active: shown, focused, session unlocked. Inactive: shown but not focused (or launching).
// Background: not shown, or the session locked. Each change of state is reported as the
// steps the phone goes through (active to background: resign active, then background).
class ApplicationStateTracker {
 public:
  using Listener = std::function<void(ApplicationStateChange)>;

  explicit ApplicationStateTracker(Listener listener) : listener_(std::move(listener)) {}

  // A launching application is inactive until the first input says otherwise.
  ApplicationState state() const { return state_; }

  void set_window_shown(bool shown);
  void set_window_focused(bool focused);
  void set_session_locked(bool locked);
  // The application is ending: it goes to the background for good.
  void terminate();

 private:
  void update();
  void go_to(ApplicationState next);

  Listener listener_;
  ApplicationState state_ = ApplicationState::inactive;
  bool shown_ = false;
  bool focused_ = false;
  bool locked_ = false;
  bool terminated_ = false;
};

}  // namespace pavonar::ui

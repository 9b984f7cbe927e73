#pragma once
// The system's broadcast picker, as the desktop has it: a button that starts the broadcast
// program or stops the broadcast that runs, and a line that says which it is, also for a
// broadcast started before the app, and why the last one failed (shown as plain text).
// While a broadcast runs, the line follows what it says of itself (broadcast_state.h): it is
// starting, the user is choosing the screen in the desktop's dialog, or it broadcasts, and
// then also when the TV gets no sound and why.
//
// The button's action is the picker's own (start or stop) unless replaced: set_action lets a
// screen run its own block on a press, which then calls the original (action()).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/main_loop.h"
#include "platform/replaykit/broadcast_launcher.h"
#include "platform/ui/view.h"

class QLabel;
class QPushButton;

namespace pavonar::ui {

class BroadcastPickerView : public View {
 public:
  static constexpr const char* kStartTitle = "Start Broadcast";
  static constexpr const char* kStopTitle = "Stop Broadcast";
  static constexpr const char* kStartingText = "Starting the broadcast…";
  static constexpr const char* kChoosingText =
      "The screen is being chosen: choose the screen to mirror in the desktop's \"Screen Share\" dialog.";

  // A picker that looks at the broadcast twice a second while it exists.
  static std::shared_ptr<BroadcastPickerView> make(std::shared_ptr<replaykit::BroadcastLauncher> launcher);
  explicit BroadcastPickerView(std::shared_ptr<replaykit::BroadcastLauncher> launcher);
  ~BroadcastPickerView() override;

  // What a click on the button does.
  void press();
  using Action = std::function<void()>;
  Action action() const { return action_; }
  void set_action(Action action) { action_ = std::move(action); }

  // The picker's own action: starts a broadcast when none runs, else stops it.
  void toggle();
  // Reads the broadcast's state now (the timer does it twice a second).
  void refresh();

  // Whether the user wants the TV to get the sound, asked at each look at the broadcast: a
  // broadcast that goes on without sound says so only then. Unset: always.
  void set_sound_wanted(std::function<bool()> sound_wanted) { sound_wanted_ = std::move(sound_wanted); }
  // Told, on the main queue, each time the picker sees a running broadcast end.
  void set_on_end(std::function<void()> on_end) { on_end_ = std::move(on_end); }

  bool is_broadcasting() const { return running_; }
  const std::string& button_title() const { return button_title_; }
  const std::string& status_text() const { return status_text_; }
  QPushButton* button() const { return button_; }

 private:
  void show_state(bool running, const std::string& status);
  std::string running_text(const std::optional<replaykit::BroadcastState>& state) const;

  std::shared_ptr<replaykit::BroadcastLauncher> launcher_;
  Action action_;
  std::function<bool()> sound_wanted_;
  std::function<void()> on_end_;
  QPushButton* button_;
  QLabel* status_;
  dispatch::TimerPtr timer_;
  bool running_ = false;
  std::string start_problem_;
  std::string button_title_;
  std::string status_text_;
};

}  // namespace pavonar::ui

#pragma once
// The desktop's stand-in for the system's broadcast picker, minus its button: starts the
// broadcast program, tells whether a broadcast runs and stops it.
//
// The program starts without a shell, in a session of its own (so it goes on when the app
// ends, as a system broadcast does), with stdin and stdout on /dev/null and stderr in
// "broadcast.stderr" in the settings folder. A running broadcast is found through the lock
// it holds (broadcast_lock.h), whoever started it; stop() sends it SIGTERM. When a broadcast
// that this launcher started ends with a status other than 0, the failure and its reason
// (the last lines of its stderr that are not log lines) are kept until the next start, and
// so is what it said when the user chose no screen.
// How a running broadcast goes comes from the state it writes beside its lock.
// Main thread only; nothing here waits.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/replaykit/broadcast_state.h"

namespace pavonar::replaykit {

struct BroadcastStatus {
  bool running = false;
  // The running broadcast's process, or 0.
  pid_t pid = 0;
  // How the running broadcast goes, as it last said (broadcast_state.h); none before it
  // has said anything.
  std::optional<BroadcastState> state;
  // The last broadcast started here failed: its exit status (-signal when a signal ended
  // it) and what it said.
  std::optional<int> failed_status;
  std::string failure_reason;
  // The last broadcast started here ended because the user chose no screen in the desktop's
  // dialog (not a failure): what it said; empty otherwise.
  std::string declined_reason;
};

class BroadcastLauncher {
 public:
  // `program` with `arguments`; `folder` holds the lock, the state and the stderr file.
  BroadcastLauncher(std::filesystem::path program, std::vector<std::string> arguments,
                    std::filesystem::path folder);
  // pavonar-broadcast beside the running program, without arguments, in the settings folder.
  static BroadcastLauncher beside_this_program();

  // Starts a broadcast unless one runs; false, with the reason in `problem`, when none was
  // started.
  bool start(std::string& problem);
  // SIGTERM to the running broadcast; false when none runs.
  bool stop();
  // What runs now; collects the end of a broadcast started here.
  BroadcastStatus status();

  const std::filesystem::path& stderr_path() const { return stderr_path_; }

 private:
  std::optional<pid_t> running_pid();
  void collect();
  std::string last_reason(pid_t pid) const;

  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  std::filesystem::path lock_path_;
  std::filesystem::path state_path_;
  std::filesystem::path stderr_path_;
  pid_t child_ = 0;  // started here and not yet collected
  std::optional<int> failed_status_;
  std::string failure_reason_;
  std::string declined_reason_;
};

}  // namespace pavonar::replaykit

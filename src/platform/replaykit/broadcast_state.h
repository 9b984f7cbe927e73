#pragma once
// How a running broadcast goes, as pavonar-broadcast tells the app's picker: the file
// "broadcast.state" beside the broadcast's lock (broadcast_lock.h) in the settings folder.
// The broadcast replaces it whole each time (foundation/atomic_file.h), so a
// reader sees one state or the next, never a mix of both. A state names the process that
// wrote it and counts only while that process runs: a file left by a broadcast that has
// ended, or one that belongs to another process, is no state of the running broadcast.
//
// The file holds one JSON object: {"pid": 4242, "screen": "choosing", "sound_problem": ""}.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pavonar::replaykit {

enum class ScreenState {
  starting,  // the screen source is being opened
  choosing,  // the user chooses the screen in the desktop's dialog; no picture yet
  live,      // the first picture is there (or the broadcast has no picture at all)
};

struct BroadcastState {
  pid_t pid = 0;
  ScreenState screen = ScreenState::starting;
  // The sound the broadcast would send cannot be recorded, so it goes on without: why
  // ("Sound capture failed: ..."); empty when the sound is fine or none was to be recorded.
  std::string sound_problem;

  bool operator==(const BroadcastState&) const = default;
};

// <settings folder>/broadcast.state
std::filesystem::path broadcast_state_path();

// Replaces the file at `path` with `state`; false (and a log line) when it cannot.
bool write_broadcast_state(const std::filesystem::path& path, const BroadcastState& state);
// The state in the file at `path`; none when there is no file or it holds no state.
std::optional<BroadcastState> read_broadcast_state(const std::filesystem::path& path);

}  // namespace pavonar::replaykit

/*
 * Passes the state of a broadcast between processes as one small JSON object in a file. The writer
 * replaces the file whole, so a reader meets either the old state or the new one. The reader takes
 * nothing on faith: a file that is missing, too big, malformed or has an unknown screen name gives
 * no state rather than a partial one.
 */
#include "platform/replaykit/broadcast_state.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/paths.h"
#include "platform/log/log.h"

namespace pavonar::replaykit {
namespace {

// Indexed by the value of ScreenState when writing and searched for that index when reading, so
// the order must follow the enumerators.
constexpr const char* kScreenNames[] = {"starting", "choosing", "live"};

// Far more than a state takes; a bigger file is not one.
constexpr std::streamsize kMaximumSize = 16 * 1024;

}  // namespace

std::filesystem::path broadcast_state_path() { return foundation::paths::settings_dir() / "broadcast.state"; }

bool write_broadcast_state(const std::filesystem::path& path, const BroadcastState& state) {
  const nlohmann::ordered_json json{{"pid", state.pid},
                                    {"screen", kScreenNames[static_cast<int>(state.screen)]},
                                    {"sound_problem", state.sound_problem}};
  // Renamed into place, but not flushed to disk: the file counts only while this process
  // runs, and a broadcast must not wait for the disk.
  if (const auto error = foundation::write_file_atomically_unsynced(path, json.dump() + "\n")) {
    log::warning("Cannot write the broadcast's state to %s: %s", path.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

std::optional<BroadcastState> read_broadcast_state(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for: 16384 bytes are accepted, while a count of 16385
  // shows the file is too big without reading the rest.
  std::string text(kMaximumSize + 1, '\0');
  in.read(text.data(), kMaximumSize + 1);
  if (in.gcount() > kMaximumSize) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));

  // With exceptions off, bad or empty text gives a discarded value, which is not an object and so
  // is turned away by the next check.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto pid = json.find("pid");
  const auto screen = json.find("screen");
  const auto sound = json.find("sound_problem");
  if (pid == json.end() || !pid->is_number_integer() || screen == json.end() || !screen->is_string() ||
      sound == json.end() || !sound->is_string())
    return std::nullopt;
  // The range is checked before narrowing: with a 32-bit pid_t, 4294967297 would otherwise turn
  // into process 1.
  const auto number = pid->get<long long>();
  if (number <= 0 || number > std::numeric_limits<pid_t>::max()) return std::nullopt;
  BroadcastState state;
  state.pid = static_cast<pid_t>(number);
  const auto name = screen->get<std::string>();
  const auto known = std::find(std::begin(kScreenNames), std::end(kScreenNames), name);
  if (known == std::end(kScreenNames)) return std::nullopt;
  // The position in the table is the value: "live" is found at index 2 and becomes the enumerator
  // with value 2.
  state.screen = static_cast<ScreenState>(known - std::begin(kScreenNames));
  state.sound_problem = sound->get<std::string>();
  return state;
}

}  // namespace pavonar::replaykit

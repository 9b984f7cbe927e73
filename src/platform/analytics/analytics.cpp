/*
 * Appends usage events to a local file, one JSON object per line, once a configuration has been
 * accepted and collection is on. start() reads the configuration and sets the file path;
 * log_event() and the first switch-on after it then pass through append(), which builds and writes
 * the line. One mutex guards all the state, and append() runs with it already held by its caller.
 */
#include "platform/analytics/analytics.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/log/log.h"

namespace pavonar::analytics {
namespace {

using Json = nlohmann::ordered_json;

// UTC with milliseconds, "2026-12-17T04:22:33.123Z".
std::string utc_now() {
  // Seconds and milliseconds both come from this one reading, so they cannot fall on different
  // sides of a second's change.
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return log::format("%s.%03dZ", text, static_cast<int>(ms));
}

// The configuration's collection default, or why the file cannot be used.
bool read_config(const std::filesystem::path& file, bool* collection_default, std::string* why) {
  std::ifstream in(file);
  if (!in) {
    *why = "cannot be read";
    return false;
  }
  // With exceptions off, malformed text yields a discarded value, which the next check turns into
  // a plain failure.
  Json config = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (config.is_discarded() || !config.is_object()) {
    *why = "is not a JSON object";
    return false;
  }
  auto it = config.find("collection_default");
  // A missing key means false, but a value of the wrong type rejects the whole file.
  if (it != config.end() && !it->is_boolean()) {
    *why = "has a \"collection_default\" that is not true or false";
    return false;
  }
  *collection_default = it != config.end() && it->get<bool>();
  return true;
}

}  // namespace

Client& Client::shared() {
  static Client client;
  return client;
}

void Client::start(const std::filesystem::path& config_file, const std::string& deliverable) {
  std::lock_guard lock(mutex_);
  if (start_called_) return;
  // Set before the file is read, so a failed start also counts and a later call with a good file
  // does nothing.
  start_called_ = true;
  bool collection_default = false;
  std::string why;
  if (!read_config(config_file, &collection_default, &why)) {
    // Without the bundle's folder the program has said so at its start, with what to do.
    if (std::filesystem::is_directory(config_file.parent_path()))
      log::warning("Analytics configuration %s %s; analytics stays off", config_file.c_str(), why.c_str());
    else
      log::nslog("Analytics configuration %s %s; analytics stays off", config_file.c_str(), why.c_str());
    return;
  }
  auto folder = foundation::paths::data_dir(deliverable) / "analytics";
  std::error_code ec;
  // The error code overload keeps a failure from throwing; if the folder is missing, append()
  // reports it when it cannot write.
  std::filesystem::create_directories(folder, ec);
  events_file_ = folder / "events.jsonl";
  started_ = true;
  collecting_ = collection_default;
  log::nslog("Analytics started from %s, collection %s", config_file.c_str(),
             collecting_ ? "on" : "off");
}

void Client::start_from_bundle(const std::string& deliverable) {
  auto bundle = foundation::Bundle::for_deliverable(deliverable);
  start(bundle.directory() / "analytics.json", deliverable);
}

bool Client::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void Client::set_collection_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  collecting_ = enabled;
  // session_logged_ limits the event to one per client: switching off and on again does not add
  // another.
  if (enabled && started_ && !session_logged_) {
    session_logged_ = true;
    // Calls append() directly, because log_event() would lock the same non-recursive mutex again
    // and deadlock.
    append("session_start", Json::object());
  }
}

bool Client::collection_enabled() const {
  std::lock_guard lock(mutex_);
  return collecting_;
}

void Client::log_event(const std::string& name, const nlohmann::ordered_json& params) {
  std::lock_guard lock(mutex_);
  if (started_ && collecting_) append(name, params);
}

std::filesystem::path Client::events_file() const {
  std::lock_guard lock(mutex_);
  return events_file_;
}

// The caller must hold mutex_ and have checked started_, since events_file_ is empty before that.
void Client::append(const std::string& name, const nlohmann::ordered_json& params) {
  Json event = Json::object();
  event["time"] = utc_now();
  event["event"] = name;
  event["params"] = params;
  // An indent of -1 keeps the object on one line, and newlines inside strings are escaped. Invalid
  // UTF-8 is replaced instead of making dump() throw.
  std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::ofstream out(events_file_, std::ios::app | std::ios::binary);
  out << line;
  // Flushing pushes the bytes out now, so a write error shows in the stream state tested next.
  out.flush();
  if (!out && !write_failed_) {
    write_failed_ = true;  // said once; a full disk would otherwise flood the log
    log::warning("Analytics cannot write %s", events_file_.c_str());
  }
}

}  // namespace pavonar::analytics

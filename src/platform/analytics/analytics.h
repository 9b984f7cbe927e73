#pragma once
// The usage-analytics and crash-report client. Each program starts it once from the JSON
// configuration file in its bundle and switches collection on or off by the user's choice.
// Events never leave the machine: while collection is on they are appended, one JSON object
// a line, to <data dir of the program>/analytics/events.jsonl; while it is off nothing is
// written.
//
// Configuration file: a JSON object; "collection_default" (bool, default false) is the
// collection state until set_collection_enabled is called. A missing or malformed file
// leaves the client off (one log line), and it stays off.

#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace pavonar::analytics {

class Client {
 public:
  // The process's client.
  static Client& shared();

  // Starts from a configuration file; only the first call of a client counts. Events of
  // `deliverable` ("Pavonar", "PavonarBroadcast") go below its data folder.
  void start(const std::filesystem::path& config_file, const std::string& deliverable);
  // Starts from "analytics.json" in the deliverable's bundle.
  void start_from_bundle(const std::string& deliverable);
  bool started() const;

  // The first switch-on after the start records a "session_start" event.
  void set_collection_enabled(bool enabled);
  bool collection_enabled() const;

  // Appends one event while started and collecting; otherwise does nothing.
  void log_event(const std::string& name,
                 const nlohmann::ordered_json& params = nlohmann::ordered_json::object());

  // Where events go; empty until a successful start.
  std::filesystem::path events_file() const;

 private:
  void append(const std::string& name, const nlohmann::ordered_json& params);

  mutable std::mutex mutex_;
  bool start_called_ = false;
  bool started_ = false;
  bool collecting_ = false;
  bool session_logged_ = false;
  bool write_failed_ = false;
  std::filesystem::path events_file_;
};

}  // namespace pavonar::analytics

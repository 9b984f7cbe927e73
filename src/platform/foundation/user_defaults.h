#pragma once
// User defaults: named suites of key/value settings shared between processes. Each suite is
// one SQLite file (table defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL), every value a
// JSON text); a write committed by one process is seen by the next read in another.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pavonar::foundation {

class UserDefaults {
 public:
  // The app's own standard suite ("standard.sqlite").
  static std::shared_ptr<UserDefaults> standard();
  // A named suite ("<suite>.sqlite"), e.g. the app group "group.pavonar". Opening never
  // fails: a damaged or unreadable file is moved aside and an empty suite takes its place.
  static std::shared_ptr<UserDefaults> suite(const std::string& name);

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Absent (or of another type) reads as NO / 0 / none.
  bool bool_for_key(const std::string& key) const;
  long long integer_for_key(const std::string& key) const;
  std::optional<std::string> string_for_key(const std::string& key) const;
  std::optional<nlohmann::ordered_json> object_for_key(const std::string& key) const;

  void set_bool(const std::string& key, bool value);
  void set_integer(const std::string& key, long long value);
  void set_string(const std::string& key, const std::string& value);
  void set_object(const std::string& key, const nlohmann::ordered_json& value);

  // Makes every write so far durable and visible to other processes; true on success.
  bool synchronize();

  const std::string& name() const;

  class Impl;

 private:
  explicit UserDefaults(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavonar::foundation

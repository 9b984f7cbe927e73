#pragma once
// User defaults: named suites of key/value settings shared between processes. Each suite is
// one SQLite file <settings dir>/<suite>.sqlite (table defaults(key TEXT PRIMARY KEY,
// value TEXT NOT NULL), every value a JSON text such as true, 750 or "192.168.1.20"). A read
// asks the file only when a watch on the folder says it may have changed since the last
// read, so a write committed by one process is still seen by the next read in another; every
// set_* is one committed write. Safe from any thread.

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
  // fails: a damaged file (corrupt, not a database) is moved aside and an empty suite takes
  // its place. A file that cannot be used for now (disk full, no permission, I/O error) is
  // left as it is: reads answer the values last read, writes fail with a log line, and the
  // file is tried again at a later access.
  static std::shared_ptr<UserDefaults> suite(const std::string& name);

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Absent keys, JSON null and texts that are not JSON read as NO / 0 / none. Otherwise, as
  // the platform converts: a flag is true for true, a non-zero number or a text such as
  // "YES", "true" or "1"; an integer takes true as 1, truncates fractions and reads the
  // leading number of a text; a text is given for texts and numbers ("750"; true as "1").
  bool bool_for_key(const std::string& key) const;
  long long integer_for_key(const std::string& key) const;
  std::optional<std::string> string_for_key(const std::string& key) const;
  std::optional<nlohmann::ordered_json> object_for_key(const std::string& key) const;

  void set_bool(const std::string& key, bool value);
  void set_integer(const std::string& key, long long value);
  void set_string(const std::string& key, const std::string& value);
  // A null value removes the key.
  void set_object(const std::string& key, const nlohmann::ordered_json& value);

  // A durability point for the writes so far (they are visible to other processes as soon as
  // each set_* returns); true on success.
  bool synchronize();

  // Why the suite's file cannot be read right now (tried at once), or none when it can.
  std::optional<std::string> problem();

  const std::string& name() const;

  class Impl;

 private:
  explicit UserDefaults(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavonar::foundation

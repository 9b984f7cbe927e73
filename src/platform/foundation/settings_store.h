#pragma once
// One settings file: a SQLite database with the table
// defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL), opened in WAL mode so that two
// processes can read and write it at once. Values are stored as given (JSON text); the
// store does not look into them.
//
// Only real damage moves a file aside: SQLite's "corrupt" and "not a database" answers, a
// failed integrity check or another table layout. Such a file goes to
// "<file>.<yyyymmdd-hhmmss>.damaged" (with its -wal and -shm files) and a new empty one
// takes its place; when even that is impossible the store lives in memory for the rest of
// the process. Every other failure (disk full, no permission, I/O error, a lock held for
// long) says nothing about the file: it stays untouched, one line is logged, reads answer
// the values last read and writes fail, and the file is tried again a moment later.
// Safe from any thread.
//
// Reads are answered from memory while nothing has changed: a watch on the folder
// (SettingsFileWatch) says whether any process wrote the file since the last read, and only
// then does a read go back to SQLite. A write committed anywhere is still seen by the next
// read; an unchanged read costs one non-blocking read() of the watch and no transaction.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/settings_file_watch.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pavonar::foundation {

class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The value text of the key as last committed by any process, or none.
  std::optional<std::string> read(const std::string& key);
  // One committed write each; false (and a log line) when it could not be stored.
  bool write(const std::string& key, const std::string& value);
  bool remove(const std::string& key);
  // A durability point: copies the write-ahead log into the database file.
  bool checkpoint();
  // Why the file cannot be read now (tried again at once), or none when it can.
  std::optional<std::string> problem();

 private:
  // Opens file_ into db_; on failure returns why and leaves db_ closed.
  std::optional<std::string> open_file(bool* damaged);
  void open();
  void open_in_memory();
  void close(bool keep_log = false);
  // Moves the damaged file aside and starts again with an empty one.
  void recover(const std::string& problem);
  // Reopens when another process moved the file away or replaced it.
  void follow_replaced_file();
  // Reads the key from the file; *latest tells whether the value was read while no writer
  // was between writing its log and publishing its commit, so that it may be kept.
  int read_file(const std::string& key, std::optional<std::string>* text, bool* latest);
  // Runs one prepared statement to its end; the first row's first column goes to *text.
  int run(sqlite3_stmt* statement, std::optional<std::string>* text);
  bool change(const char* what, const std::string& key, const std::string* value);
  // A failure that leaves the file as it is: logged once until the file works again.
  void trouble(const std::string& why);
  void trouble_over();

  std::mutex mutex_;
  std::filesystem::path file_;
  SettingsFileWatch watch_;
  // Values (and absences) read since the watch last reported a change.
  std::unordered_map<std::string, std::optional<std::string>> cache_;
  // The last value read or written of every key, answered while the file cannot be read.
  std::unordered_map<std::string, std::optional<std::string>> known_;
  // Set while the file cannot be used; it is opened again no sooner than retry_at_.
  std::optional<std::string> problem_;
  std::chrono::steady_clock::time_point retry_at_{};
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  bool in_memory_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace pavonar::foundation

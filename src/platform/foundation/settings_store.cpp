#include "platform/foundation/settings_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>

#include "platform/foundation/damaged_file.h"
#include "platform/log/log.h"

namespace pavonar::foundation {
namespace {

// Long enough for the other process to finish any single write.
constexpr int kBusyTimeoutMs = 5000;
// SQLite returns "busy" without waiting in a few rare WAL races; those are retried.
constexpr int kBusyRetries = 3;

constexpr const char* kSetup[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};
constexpr const char* kSelect = "SELECT value FROM defaults WHERE key = ?1";
constexpr const char* kUpsert =
    "INSERT INTO defaults(key, value) VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kDelete = "DELETE FROM defaults WHERE key = ?1";

// A broken file can be opened again this soon after a failure.
constexpr auto kRetryInterval = std::chrono::seconds(1);

// The only answers that say the file itself is bad. Disk full, permission denied, I/O
// errors, a read-only file and locks are about the machine, not the file, and pass.
bool is_damage(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)), watch_(file_) {
  std::lock_guard lock(mutex_);
  open();
}

SettingsStore::~SettingsStore() {
  std::lock_guard lock(mutex_);
  close();
}

void SettingsStore::close(bool keep_log) {
  // A damaged database keeps its write-ahead log as it is: no checkpoint into the bad file,
  // and the log is moved aside with it.
  if (db_ && keep_log) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  for (sqlite3_stmt** statement : {&select_, &upsert_, &delete_}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  cache_.clear();
}

std::optional<std::string> SettingsStore::open_file(bool* damaged) {
  auto fail = [&](int rc, const char* step) {
    std::string why = std::string(step) + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    *damaged = is_damage(rc);
    close(*damaged);
    return why;
  };
  const std::string target = in_memory_ ? ":memory:" : file_.string();
  int rc = sqlite3_open_v2(target.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "open");
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  for (const char* sql : kSetup) {
    rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc, sql);
  }
  sqlite3_stmt* check = nullptr;
  rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "quick_check");
  std::optional<std::string> verdict;
  rc = run(check, &verdict);
  sqlite3_finalize(check);
  if (rc != SQLITE_OK) return fail(rc, "quick_check");
  if (verdict != "ok") {
    *damaged = true;
    close(true);
    return "quick_check: " + verdict.value_or("no answer");
  }
  const std::pair<const char*, sqlite3_stmt**> statements[] = {
      {kSelect, &select_}, {kUpsert, &upsert_}, {kDelete, &delete_}};
  for (auto [sql, statement] : statements) {
    rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    if (rc != SQLITE_OK) {
      // A plain "error" here means the table is there with other columns or constraints.
      auto why = fail(rc, "unexpected table layout");
      if ((rc & 0xff) == SQLITE_ERROR) *damaged = true;
      return why;
    }
  }
  struct stat st {};
  if (!in_memory_ && ::stat(file_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  return std::nullopt;
}

void SettingsStore::open() {
  bool damaged = false;
  auto problem = open_file(&damaged);
  if (!problem) {
    trouble_over();
  } else if (damaged) {
    recover(*problem);
    trouble_over();
  } else {
    trouble(*problem);  // left closed and as it is; a later access tries again
  }
}

void SettingsStore::trouble(const std::string& why) {
  retry_at_ = std::chrono::steady_clock::now() + kRetryInterval;
  if (!problem_)
    log::warning("Settings file %s cannot be used now (%s); it is left as it is, and tried again "
               "at the next access",
               file_.c_str(), why.c_str());
  problem_ = why;
}

void SettingsStore::trouble_over() {
  if (problem_) log::nslog("Settings file %s can be used again", file_.c_str());
  problem_.reset();
}

void SettingsStore::open_in_memory() {
  close();
  in_memory_ = true;
  bool ignored = false;
  open_file(&ignored);
}

void SettingsStore::recover(const std::string& problem) {
  close(true);
  std::error_code ec;
  std::string moved_to;
  if (std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) {
    auto target = damaged_file_name(file_);
    std::filesystem::rename(file_, target, ec);
    if (ec) {
      log::warning("Settings file %s is damaged (%s) and cannot be moved aside (%s); using empty "
                 "settings in memory",
                 file_.c_str(), problem.c_str(), ec.message().c_str());
      open_in_memory();
      return;
    }
    moved_to = target.string();
  }
  // The journal files belong to the damaged database: keep them with it (or drop them when
  // the database itself was never there), so the new file does not replay them.
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path from = file_.string() + companion;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    if (moved_to.empty())
      std::filesystem::remove(from, ec);
    else
      std::filesystem::rename(from, moved_to + companion, ec);
  }
  bool damaged = false;
  auto again = open_file(&damaged);
  if (!again) {
    if (moved_to.empty())
      log::warning("Settings file %s could not be opened (%s); started with empty settings",
                 file_.c_str(), problem.c_str());
    else
      log::warning("Settings file %s is damaged (%s); moved it aside to %s and started with empty "
                 "settings",
                 file_.c_str(), problem.c_str(), moved_to.c_str());
    return;
  }
  log::warning("Settings file %s is damaged or cannot be created (%s, then %s); using empty "
             "settings in memory",
             file_.c_str(), problem.c_str(), again->c_str());
  open_in_memory();
}

void SettingsStore::follow_replaced_file() {
  if (in_memory_) return;
  if (!db_) {
    if (std::chrono::steady_clock::now() >= retry_at_) open();
    return;
  }
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    close();
    open();
  }
}

int SettingsStore::run(sqlite3_stmt* statement, std::optional<std::string>* text) {
  int rc;
  for (int busy = 0;; ++busy) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* value = sqlite3_column_text(statement, 0);
      if (text && !*text && value)
        *text = std::string(reinterpret_cast<const char*>(value),
                            static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_reset(statement);  // ends the read snapshot: the next read sees newer writes
    if ((rc & 0xff) != SQLITE_BUSY || busy == kBusyRetries) break;
  }
  sqlite3_clear_bindings(statement);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int SettingsStore::read_file(const std::string& key, std::optional<std::string>* text,
                             bool* latest) {
  // A writer raises its event when it writes its log, a moment before it publishes the
  // commit to readers. Had changed() drained that event in between, a plain read would get
  // the old value and keep it with no event left to clear it. Taking the write lock for the
  // read waits such a writer out. Only tried without waiting: when another writer holds the
  // lock, this read goes to the file as before and keeps nothing.
  *latest = false;
  if (!in_memory_ && watch_.watching()) {
    sqlite3_busy_timeout(db_, 0);
    *latest = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  sqlite3_bind_text(select_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  int rc = run(select_, text);
  if (*latest) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);  // nothing was written
  if (rc != SQLITE_OK) *latest = false;
  return rc;
}

std::optional<std::string> SettingsStore::read(const std::string& key) {
  std::lock_guard lock(mutex_);
  // No event since the cached values were read means no process has written the file since:
  // they are what SQLite would answer now.
  if (watch_.changed() || in_memory_) {
    cache_.clear();
  } else if (auto hit = cache_.find(key); hit != cache_.end()) {
    return hit->second;
  }
  follow_replaced_file();
  for (int attempt = 0; db_; ++attempt) {
    std::optional<std::string> text;
    bool latest = false;
    int rc = read_file(key, &text, &latest);
    if (rc == SQLITE_OK) {
      if (latest) cache_.insert_or_assign(key, text);
      known_.insert_or_assign(key, text);
      trouble_over();
      return text;
    }
    if (is_damage(rc) && attempt == 0) {
      recover(sqlite3_errstr(rc));
      continue;
    }
    trouble(std::string("cannot read ") + key + ": " + sqlite3_errstr(rc));
    break;
  }
  auto last = known_.find(key);
  return last == known_.end() ? std::nullopt : last->second;
}

bool SettingsStore::change(const char* what, const std::string& key, const std::string* value) {
  std::lock_guard lock(mutex_);
  cache_.erase(key);  // the write's own event would clear it too; this does not rely on it
  follow_replaced_file();
  for (int attempt = 0; db_; ++attempt) {
    sqlite3_stmt* statement = value ? upsert_ : delete_;
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (value)
      sqlite3_bind_text(statement, 2, value->data(), static_cast<int>(value->size()),
                        SQLITE_TRANSIENT);
    int rc = run(statement, nullptr);
    if (rc == SQLITE_OK) {
      known_.insert_or_assign(key, value ? std::optional<std::string>(*value) : std::nullopt);
      return true;
    }
    if (is_damage(rc) && attempt == 0) {
      recover(sqlite3_errstr(rc));
      continue;
    }
    log::warning("Settings file %s: cannot %s %s (%s)", file_.c_str(), what, key.c_str(),
               sqlite3_errstr(rc));
    return false;
  }
  log::warning("Settings file %s: cannot %s %s (%s)", file_.c_str(), what, key.c_str(),
             problem_.value_or("not open").c_str());
  return false;
}

bool SettingsStore::write(const std::string& key, const std::string& value) {
  return change("write", key, &value);
}

bool SettingsStore::remove(const std::string& key) { return change("remove", key, nullptr); }

std::optional<std::string> SettingsStore::problem() {
  std::lock_guard lock(mutex_);
  retry_at_ = {};
  follow_replaced_file();
  if (db_ && !in_memory_) {
    // Opening may succeed where reading does not (a full disk fails at the first read).
    std::optional<std::string> text;
    bool latest = false;
    int rc = read_file("", &text, &latest);
    if (rc != SQLITE_OK) trouble(std::string("cannot read: ") + sqlite3_errstr(rc));
  }
  return problem_;
}

bool SettingsStore::checkpoint() {
  std::lock_guard lock(mutex_);
  follow_replaced_file();
  if (!db_) return false;
  if (in_memory_) return true;
  int rc = sqlite3_exec(db_, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  log::warning("Settings file %s: cannot checkpoint (%s)", file_.c_str(), sqlite3_errstr(rc));
  return false;
}

}  // namespace pavonar::foundation

// Settings suites within one process: typed reads and writes, the stored JSON text, values
// that are not JSON, and damaged files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "platform/log/log.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pavonar::foundation {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::HasSubstr;

constexpr const char* kSuite = "group.pavonar";

fs::path suite_file() { return paths::settings_dir() / "group.pavonar.sqlite"; }

// Runs SQL on a settings file directly, as a script or the sqlite3 tool would.
void run_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The stored text of a key, read behind the suite's back.
std::optional<std::string> raw_value(const std::string& key) {
  sqlite3* db = nullptr;
  sqlite3_open(suite_file().c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM defaults WHERE key = ?", -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> value;
  if (sqlite3_step(statement) == SQLITE_ROW)
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> damaged_files() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(paths::settings_dir())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("group.pavonar.sqlite.") && name.ends_with(".damaged")) found.push_back(entry.path());
  }
  return found;
}

using pavonar::test::LogCapture;

std::string random_bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 16);
  }
  return bytes;
}

TEST(UserDefaults, AbsentKeysReadAsNoZeroAndNone) {
  auto defaults = UserDefaults::suite(kSuite);
  EXPECT_FALSE(defaults->bool_for_key("roku.audio"));
  EXPECT_EQ(defaults->integer_for_key("roku.quality"), 0);
  EXPECT_EQ(defaults->string_for_key("roku.deviceID"), std::nullopt);
  EXPECT_EQ(defaults->object_for_key("roku.modelName"), std::nullopt);
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(defaults->name(), kSuite);
}

TEST(UserDefaults, StoresEachValueAsJsonTextThatScriptsCanRead) {
  auto defaults = UserDefaults::suite(kSuite);
  defaults->set_bool("roku.gai", true);
  defaults->set_integer("roku.audioDelay", 750);
  defaults->set_string("roku.deviceID", "192.168.1.20");
  defaults->set_string("roku.friendlyName", "Living \"Room\" \xC3\xA9\n");
  defaults->set_object("roku.list", Json::parse(R"({"b":1,"a":[true,null]})"));
  ASSERT_TRUE(defaults->synchronize());

  EXPECT_EQ(raw_value("roku.gai"), "true");
  EXPECT_EQ(raw_value("roku.audioDelay"), "750");
  EXPECT_EQ(raw_value("roku.deviceID"), "\"192.168.1.20\"");
  EXPECT_EQ(raw_value("roku.friendlyName"), "\"Living \\\"Room\\\" \xC3\xA9\\n\"");
  EXPECT_EQ(raw_value("roku.list"), R"({"b":1,"a":[true,null]})");

  auto again = UserDefaults::suite(kSuite);
  EXPECT_TRUE(again->bool_for_key("roku.gai"));
  EXPECT_EQ(again->integer_for_key("roku.audioDelay"), 750);
  EXPECT_EQ(again->string_for_key("roku.deviceID"), "192.168.1.20");
  EXPECT_EQ(again->string_for_key("roku.friendlyName"), "Living \"Room\" \xC3\xA9\n");
  EXPECT_EQ(again->object_for_key("roku.list")->dump(), R"({"b":1,"a":[true,null]})");

  // Overwriting keeps one row; storing null removes it.
  defaults->set_bool("roku.gai", false);
  EXPECT_FALSE(again->bool_for_key("roku.gai"));
  defaults->set_object("roku.deviceID", nullptr);
  EXPECT_EQ(raw_value("roku.deviceID"), std::nullopt);
  EXPECT_EQ(again->string_for_key("roku.deviceID"), std::nullopt);
}

// Values once read are answered from memory until the file changes: every kind of writer's
// change, removals included, is seen by the very next read of a held suite.
TEST(UserDefaults, NextReadSeesEveryWriteWhereverItComesFrom) {
  auto held = UserDefaults::suite(kSuite);
  auto other = UserDefaults::suite(kSuite);
  struct Writer {
    const char* what;
    std::function<void(long long)> set;
    std::function<void()> remove;
  };
  const Writer writers[] = {
      {"the held suite itself", [&](long long n) { held->set_integer("roku.quality", n); },
       [&] { held->set_object("roku.quality", nullptr); }},
      {"another suite object", [&](long long n) { other->set_integer("roku.quality", n); },
       [&] { other->set_object("roku.quality", nullptr); }},
      {"a script",
       [](long long n) {
         run_sql(suite_file(), "INSERT OR REPLACE INTO defaults VALUES('roku.quality', '" +
                                   std::to_string(n) + "')");
       },
       [] { run_sql(suite_file(), "DELETE FROM defaults WHERE key = 'roku.quality'"); }},
  };
  for (int round = 1; round <= 20; ++round) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(writer.what);
      EXPECT_EQ(held->object_for_key("roku.quality"), std::nullopt);
      writer.set(round);
      ASSERT_EQ(held->integer_for_key("roku.quality"), round);
      writer.set(-round);
      ASSERT_EQ(held->integer_for_key("roku.quality"), -round);
      writer.remove();
      ASSERT_EQ(held->object_for_key("roku.quality"), std::nullopt);
    }
  }
}

TEST(UserDefaults, TextWithBadUtf8IsStoredWithReplacementCharacters) {
  auto defaults = UserDefaults::suite(kSuite);
  defaults->set_string("roku.modelVersion", "Roku\xFF/1");
  EXPECT_EQ(defaults->string_for_key("roku.modelVersion"), "Roku\xEF\xBF\xBD/1");
}

struct Conversion {
  const char* stored;  // the value column as a script might have written it
  bool as_bool;
  long long as_integer;
  std::optional<std::string> as_string;
  bool as_object;
};

// Values of every JSON type read through each typed reader.
TEST(UserDefaults, TypedReadersConvertLikeThePlatform) {
  const Conversion cases[] = {
      {"true", true, 1, "1", true},
      {"false", false, 0, "0", true},
      {"750", true, 750, "750", true},
      {"0", false, 0, "0", true},
      {"-5", true, -5, "-5", true},
      {"2.9", true, 2, "2.9", true},
      {"18446744073709551615", true, LLONG_MAX, "18446744073709551615", true},
      {"1e300", true, LLONG_MAX, "1e+300", true},
      {"-1e300", true, LLONG_MIN, "-1e+300", true},
      {"\"192.168.1.20\"", true, 192, "192.168.1.20", true},
      {"\"750\"", true, 750, "750", true},
      {"\"YES\"", true, 0, "YES", true},
      {"\"no\"", false, 0, "no", true},
      {"\"\"", false, 0, "", true},
      {"[1,2]", false, 0, std::nullopt, true},
      {"{\"a\":1}", false, 0, std::nullopt, true},
      {" true ", true, 1, "1", true},
      {"null", false, 0, std::nullopt, false},
  };
  auto defaults = UserDefaults::suite(kSuite);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    run_sql(suite_file(), "INSERT OR REPLACE INTO defaults VALUES('k', '" + std::string(c.stored) + "')");
    EXPECT_EQ(defaults->bool_for_key("k"), c.as_bool);
    EXPECT_EQ(defaults->integer_for_key("k"), c.as_integer);
    EXPECT_EQ(defaults->string_for_key("k"), c.as_string);
    EXPECT_EQ(defaults->object_for_key("k").has_value(), c.as_object);
  }
}

// Hand edits and broken scripts leave texts that are not JSON: they read as absent.
TEST(UserDefaults, ValuesThatAreNotJsonReadAsAbsent) {
  const std::string texts[] = {
      "YES", "", " ", "750abc", "{", "[1,", "'single'", "\"unterminated", "NaN", "Infinity",
      "0x10", "true false", "\"bad \xFF utf8\"", std::string("7\0" "50", 4), "\"\\u12\"",
      std::string(100000, '['), random_bytes(512, 7)};
  auto defaults = UserDefaults::suite(kSuite);
  defaults->set_integer("first", 1);  // creates the file
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suite_file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO defaults VALUES('k', ?)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);

    EXPECT_FALSE(defaults->bool_for_key("k"));
    EXPECT_EQ(defaults->integer_for_key("k"), 0);
    EXPECT_EQ(defaults->string_for_key("k"), std::nullopt);
    EXPECT_EQ(defaults->object_for_key("k"), std::nullopt);
  }
  EXPECT_EQ(defaults->integer_for_key("first"), 1);
}

struct Damage {
  const char* what;
  std::function<void(const fs::path&)> make;
};

// Whatever lies in the settings file's place, opening gives a working empty suite, the old
// file is kept beside it for inspection, and one line says so.
TEST(UserDefaults, DamagedFileIsMovedAsideAndAnEmptySuiteTakesItsPlace) {
  const Damage cases[] = {
      {"garbage bytes with a garbage log",
       [](const fs::path& f) {
         write_file(f, random_bytes(8192, 1));
         write_file(f.string() + "-wal", random_bytes(4096, 2));
       }},
      {"a database header over garbage",
       [](const fs::path& f) { write_file(f, std::string("SQLite format 3", 16) + random_bytes(8000, 3)); }},
      {"another table layout",
       [](const fs::path& f) { run_sql(f, "CREATE TABLE defaults(k INTEGER, v BLOB); INSERT INTO defaults VALUES(1, x'00');"); }},
      {"a key column that is not unique",
       [](const fs::path& f) { run_sql(f, "CREATE TABLE defaults(key TEXT, value TEXT);"); }},
      {"a truncated database",
       [](const fs::path& f) {
         run_sql(f, "CREATE TABLE defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                    "INSERT INTO defaults SELECT 'key' || i, '\"' || hex(randomblob(40)) || '\"' FROM n;");
         fs::resize_file(f, fs::file_size(f) / 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(paths::settings_dir());
    c.make(suite_file());
    LogCapture log;

    auto defaults = UserDefaults::suite(kSuite);
    EXPECT_EQ(defaults->object_for_key("key1"), std::nullopt);
    defaults->set_integer("roku.quality", 75);
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(UserDefaults::suite(kSuite)->integer_for_key("roku.quality"), 75);

    auto aside = damaged_files();
    ASSERT_EQ(aside.size(), 1u);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("moved it aside to " + aside[0].string()));
    EXPECT_TRUE(fs::is_regular_file(suite_file()));
  }
}

TEST(UserDefaults, DamagedFileKeepsItsBytesAndItsLogBesideIt) {
  std::string garbage = random_bytes(5000, 11);
  std::string wal = random_bytes(3000, 12);
  write_file(suite_file(), garbage);
  write_file(suite_file().string() + "-wal", wal);
  LogCapture log;
  auto defaults = UserDefaults::suite(kSuite);
  auto aside = damaged_files();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), garbage);
  EXPECT_EQ(read_file(aside[0].string() + "-wal"), wal);
  EXPECT_THAT(aside[0].filename().string(),
              testing::MatchesRegex(R"(group\.pavonar\.sqlite\.[0-9]{8}-[0-9]{6}\.damaged)"));

  // A second damage within the same second gets a name of its own.
  defaults.reset();
  write_file(suite_file(), garbage);
  UserDefaults::suite(kSuite);
  EXPECT_EQ(damaged_files().size(), 2u);
}

// Puts `replacement` in the suite file's place the way a recovering process does: the old
// file goes away together with its write-ahead log and shared-memory index.
void replace_suite_file(const fs::path& replacement) {
  static int generation = 0;
  std::string old = (paths::settings_dir() / ("old" + std::to_string(++generation))).string();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = suite_file().string() + suffix;
    if (fs::exists(file)) fs::rename(file, old + suffix);
  }
  fs::rename(replacement, suite_file());
}

// A suite held open (as the extension holds its suite for a whole broadcast) notices that
// its file was replaced, and a bad replacement is handled like a bad file at opening.
TEST(UserDefaults, FileReplacedWhileOpenIsFollowed) {
  auto held = UserDefaults::suite(kSuite);
  held->set_integer("roku.quality", 75);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 75);

  fs::path replacement = paths::settings_dir() / "replacement";
  run_sql(replacement, "CREATE TABLE defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                       "INSERT INTO defaults VALUES('roku.quality', '25');");
  replace_suite_file(replacement);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 25);

  // Moved away with nothing in its place: the suite starts again empty.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = suite_file().string() + suffix;
    if (fs::exists(file)) fs::rename(file, file.string() + ".away");
  }
  EXPECT_EQ(held->integer_for_key("roku.quality"), 0);

  LogCapture log;
  write_file(replacement, random_bytes(4096, 5));
  replace_suite_file(replacement);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 0);
  EXPECT_EQ(damaged_files().size(), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
  held->set_integer("roku.quality", 100);
  EXPECT_EQ(UserDefaults::suite(kSuite)->integer_for_key("roku.quality"), 100);
}

// A file that cannot be used for now says nothing about the settings in it: it is left as
// it is, one line says why, reads answer what was last read, writes fail, and the file is
// used again once it can be.
TEST(UserDefaults, FileThatCannotBeUsedForNowIsLeftAsItIs) {
  auto held = UserDefaults::suite(kSuite);
  held->set_string("roku.deviceID", "10.0.0.2");
  EXPECT_EQ(held->string_for_key("roku.deviceID"), "10.0.0.2");
  EXPECT_EQ(held->problem(), std::nullopt);

  // A folder in the file's place: neither corrupt nor "not a database".
  fs::path away = paths::settings_dir() / "away";
  fs::create_directory(away);
  for (const char* suffix : {"", "-wal", "-shm"})
    if (fs::exists(suite_file().string() + suffix))
      fs::rename(suite_file().string() + suffix, away / ("group.pavonar.sqlite" + std::string(suffix)));
  fs::create_directory(suite_file());
  {
    LogCapture log;
    EXPECT_EQ(held->string_for_key("roku.deviceID"), "10.0.0.2");
    EXPECT_EQ(held->string_for_key("roku.quality"), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("cannot be used now"));
    held->set_integer("roku.quality", 100);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_THAT(log.lines()[1], HasSubstr("cannot write roku.quality"));

    EXPECT_NE(UserDefaults::suite(kSuite)->problem(), std::nullopt);
    EXPECT_TRUE(damaged_files().empty());
    EXPECT_TRUE(fs::is_directory(suite_file()));
  }

  // Back in place: the held suite finds it again at a later access.
  fs::remove(suite_file());
  for (const char* suffix : {"", "-wal", "-shm"})
    if (fs::exists(away / ("group.pavonar.sqlite" + std::string(suffix))))
      fs::rename(away / ("group.pavonar.sqlite" + std::string(suffix)), suite_file().string() + suffix);
  run_sql(suite_file(), "UPDATE defaults SET value = '\"10.0.0.3\"' WHERE key = 'roku.deviceID'");
  EXPECT_TRUE(test::wait_until([&] { return held->string_for_key("roku.deviceID") == "10.0.0.3"; }));
  EXPECT_EQ(held->problem(), std::nullopt);
}

// Without a place for the file (a file where the folder should be) nothing is moved or
// removed either; the suite reads empty and keeps trying.
TEST(UserDefaults, UnwritableSettingsFolderIsLeftAsItIs) {
  fs::remove_all(paths::settings_dir());
  write_file(test::home() / "settings", "a file where the folder should be");
  LogCapture log;
  auto defaults = UserDefaults::suite(kSuite);
  defaults->set_string("roku.deviceID", "10.0.0.2");
  EXPECT_EQ(defaults->string_for_key("roku.deviceID"), std::nullopt);
  EXPECT_NE(defaults->problem(), std::nullopt);
  EXPECT_EQ(read_file(test::home() / "settings"), "a file where the folder should be");
  EXPECT_FALSE(log.lines().empty());
}

TEST(UserDefaults, StandardSuiteIsItsOwnFile) {
  UserDefaults::standard()->set_bool("showIntroDone", true);
  EXPECT_TRUE(fs::exists(paths::settings_dir() / "standard.sqlite"));
  EXPECT_FALSE(UserDefaults::suite(kSuite)->bool_for_key("showIntroDone"));
  EXPECT_TRUE(UserDefaults::standard()->bool_for_key("showIntroDone"));
}

}  // namespace
}  // namespace pavonar::foundation

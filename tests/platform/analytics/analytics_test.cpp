/*
 * Starts analytics clients with small configuration files, switches collection on and off, logs
 * events and reads back the JSON lines that reach the disk. The helpers and the client meet in the
 * test's home directory: write_config puts the configuration there, and events reads the file of a
 * client started as "PavonarBroadcast". The tests read straight after logging, so an event has to
 * be on disk when log_event returns. Start comes first, since it decides whether the client can
 * record at all.
 */
#include "platform/analytics/analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/log/log.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::analytics {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// a client reads it. Each call overwrites the previous configuration.
fs::path write_config(const std::string& text) {
  fs::path file = test::home() / "analytics.json";
  std::ofstream(file) << text;
  return file;
}

// A missing file gives an empty list, while a line that is not valid JSON throws and fails the
// test.
std::vector<Json> events() {
  std::vector<Json> found;
  std::ifstream in(test::home() / "PavonarBroadcast" / "analytics" / "events.jsonl");
  for (std::string line; std::getline(in, line);) found.push_back(Json::parse(line));
  return found;
}

using pavonar::test::LogCapture;

TEST(Analytics, WritesEventsOnlyWhileCollecting) {
  LogCapture log;
  Client client;
  client.start(write_config(R"({"collection_default": false})"), "PavonarBroadcast");
  ASSERT_TRUE(client.started());
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(client.events_file(), test::home() / "PavonarBroadcast" / "analytics" / "events.jsonl");

  client.log_event("ignored");
  // Starting creates no file; the first recorded event does.
  EXPECT_FALSE(fs::exists(client.events_file()));

  client.set_collection_enabled(true);
  client.log_event("broadcast_started", {{"quality", 50}});
  client.set_collection_enabled(false);
  client.log_event("ignored too");
  client.set_collection_enabled(true);  // the session was already recorded
  client.log_event("broadcast_finished");

  auto written = events();
  // Five steps could have left a record, but both ignored events are dropped and enabling
  // collection again adds no second session_start.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]["event"], "session_start");
  EXPECT_EQ(written[1]["event"], "broadcast_started");
  EXPECT_EQ(written[1]["params"], Json({{"quality", 50}}));
  EXPECT_EQ(written[2]["event"], "broadcast_finished");
  EXPECT_THAT(written[0]["time"].get<std::string>(),
              testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z)"));
}

// Even with collection on by default, no session record may remain when the user opts out right
// after the start.
TEST(Analytics, OptedOutUserLeavesNoFile) {
  Client client;
  client.start(write_config(R"({"collection_default": true})"), "PavonarBroadcast");
  EXPECT_TRUE(client.collection_enabled());
  client.set_collection_enabled(false);
  client.log_event("anything");
  EXPECT_FALSE(fs::exists(client.events_file()));
}

// A broken configuration is said once and leaves the client off for good.
TEST(Analytics, MissingOrMalformedConfigurationRunsDisabled) {
  const std::pair<const char*, const char*> cases[] = {
      {"missing", nullptr},
      {"not JSON", "{collection_default: true"},
      {"not an object", "[true]"},
      {"wrong type", R"({"collection_default": "yes"})"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    // A null text stands for a configuration file that does not exist.
    fs::path config = text ? write_config(text) : test::home() / "absent.json";
    LogCapture log;
    Client client;
    client.start(config, "PavonarBroadcast");
    EXPECT_FALSE(client.started());
    client.set_collection_enabled(true);
    client.log_event("nothing");
    EXPECT_TRUE(events().empty());
    // The single line comes from the failed start; enabling collection and logging afterwards add
    // none.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], testing::HasSubstr(config.string()));
    fs::remove(config);
  }
}

TEST(Analytics, OnlyTheFirstStartCounts) {
  Client client;
  client.start(write_config("{}"), "PavonarBroadcast");
  // If this call counted, the broken configuration or the other directory name would show in the
  // checks below.
  client.start(test::home() / "absent.json", "Pavonar");
  EXPECT_TRUE(client.started());
  EXPECT_FALSE(client.collection_enabled());  // the default when the file does not say
  EXPECT_EQ(client.events_file(), test::home() / "PavonarBroadcast" / "analytics" / "events.jsonl");
}

// Both programs ship a configuration the client accepts.
TEST(Analytics, BundledConfigurationsStartTheClient) {
  test::ScopedEnv root("PAVONAR_BUNDLE_ROOT", PAVONAR_RESOURCES_DIR);
  for (const char* deliverable : {"Pavonar", "PavonarBroadcast"}) {
    Client client;
    client.start_from_bundle(deliverable);
    EXPECT_TRUE(client.started()) << deliverable;
  }
  EXPECT_EQ(&Client::shared(), &Client::shared());
}

}  // namespace
}  // namespace pavonar::analytics

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <ostream>
#include <map>
#include <set>

#include "app/app_delegate.h"
#include "app/app_info.h"
#include "app/device_names.h"
#include "app/main_storyboard.h"
#include "app/view_controller.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/transition.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::Pair;
using test::ScopedEnv;

std::shared_ptr<foundation::UserDefaults> suite() { return foundation::UserDefaults::suite(common::kSuiteName); }

// The app-group suite as stored on disk: key -> JSON text, read with SQLite itself.
std::map<std::string, std::string> stored_rows() {
  std::map<std::string, std::string> rows;
  fs::path file = test::home() / "settings" / (std::string(common::kSuiteName) + ".sqlite");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT key, value FROM defaults", -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW)
    rows[reinterpret_cast<const char*>(sqlite3_column_text(select, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> analytics_events() {
  std::vector<std::string> names;
  std::ifstream in(test::home() / kDeliverable / "analytics" / "events.jsonl");
  for (std::string line; std::getline(in, line);) names.push_back(Json::parse(line)["event"]);
  return names;
}

// One launch of the app as the platform runs it: its delegate and main storyboard, with an
// analytics client of its own (each launch is a new process).
class AppLaunch {
 public:
  AppLaunch() {
    ui::set_animations_enabled(false);
    delegate = std::make_shared<AppDelegate>(analytics);
    application.launch(delegate, make_main_storyboard(), kDisplayName);
  }
  ~AppLaunch() { ui::set_animations_enabled(true); }

  analytics::Client analytics;
  ui::Application application{std::make_shared<ui::RecordingUrlOpener>()};
  std::shared_ptr<AppDelegate> delegate;
};

TEST(AppStart, ShowsTheRootScreenInAWindowTitledPavonarPlus) {
  AppLaunch launch;
  auto window = launch.application.key_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), "Pavonar+");
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(launch.delegate->window(), window);
  EXPECT_TRUE(std::dynamic_pointer_cast<ViewController>(window->root_view_controller()));
  EXPECT_EQ(ui::Application::shared().delegate(), launch.delegate);
}

TEST(AppStart, FirstLaunchWritesTheFirstRunValuesAndStartsAnalyticsCollecting) {
  AppLaunch launch;
  EXPECT_THAT(stored_rows(), ElementsAre(Pair("roku.audioDelay", "750"),
                                         Pair("roku.firstRunDone14", "true"),
                                         Pair("roku.firstRunDone22pro", "true"),
                                         Pair("roku.firstRunDone30", "true"),
                                         Pair("roku.gai", "true"),
                                         Pair("roku.isSoundSupporedByReceiver", "false"),
                                         Pair("roku.quality", "50")));
  EXPECT_TRUE(launch.analytics.started());
  EXPECT_TRUE(launch.analytics.collection_enabled());
  EXPECT_THAT(analytics_events(), ElementsAre("session_start"));
}

TEST(AppStart, SecondLaunchWritesNothingAndAppliesTheUsersOptOut) {
  { AppLaunch first; }
  // What the settings screen writes when the user changes things.
  suite()->set_bool(common::kGai, false);
  suite()->set_integer(common::kQuality, 75);
  suite()->set_integer(common::kAudioDelay, 1000);
  suite()->set_bool(common::kAudio, true);
  auto before = stored_rows();
  fs::remove(test::home() / kDeliverable / "analytics" / "events.jsonl");

  AppLaunch second;
  EXPECT_EQ(stored_rows(), before);
  EXPECT_TRUE(second.analytics.started());
  EXPECT_FALSE(second.analytics.collection_enabled());
  EXPECT_TRUE(analytics_events().empty());
}

struct EarlierInstallation {
  const char* title;
  std::map<std::string, Json> stored;    // what an earlier version left
  std::map<std::string, Json> expected;  // the keys that matter afterwards
};

void PrintTo(const EarlierInstallation& installation, std::ostream* os) { *os << installation.title; }

class Upgrade : public ::testing::TestWithParam<EarlierInstallation> {};

TEST_P(Upgrade, EachMissingMarkerWritesItsBlockOnceAndKeepsTheRest) {
  for (auto& [key, value] : GetParam().stored) suite()->set_object(key, value);
  {
    AppLaunch launch;
    for (auto& [key, value] : GetParam().expected) EXPECT_EQ(suite()->object_for_key(key), value) << key;
    EXPECT_EQ(launch.analytics.collection_enabled(), suite()->bool_for_key(common::kGai));
  }
  // The markers are set now: the next launch changes nothing.
  auto after_upgrade = stored_rows();
  { AppLaunch again; }
  EXPECT_EQ(stored_rows(), after_upgrade);
}

INSTANTIATE_TEST_SUITE_P(
    Installations, Upgrade,
    ::testing::Values(
        EarlierInstallation{"before_the_third_marker",
                            {{"roku.firstRunDone22pro", true}, {"roku.firstRunDone14", true},
                             {"roku.audioDelay", 1250}, {"roku.quality", 75}, {"roku.audio", true},
                             {"roku.gai", false}, {"roku.isSoundSupporedByReceiver", true}},
                            {{"roku.audioDelay", 750}, {"roku.isSoundSupporedByReceiver", false},
                             {"roku.quality", 75}, {"roku.audio", true}, {"roku.gai", false},
                             {"roku.firstRunDone30", true}}},
        EarlierInstallation{"without_the_analytics_marker",
                            {{"roku.firstRunDone22pro", true}, {"roku.firstRunDone30", true},
                             {"roku.audioDelay", 1000}, {"roku.quality", 25}, {"roku.gai", false}},
                            {{"roku.gai", true}, {"roku.firstRunDone14", true},
                             {"roku.audioDelay", 1000}, {"roku.quality", 25}}},
        EarlierInstallation{"device_chosen_before_any_marker",
                            {{"roku.deviceID", "192.168.1.20"}, {"roku.dev", true}, {"roku.quality", 100}},
                            {{"roku.deviceID", "192.168.1.20"}, {"roku.dev", true}, {"roku.quality", 50},
                             {"roku.audioDelay", 750}, {"roku.gai", true}}}),
    [](const ::testing::TestParamInfo<EarlierInstallation>& info) { return std::string(info.param.title); });

TEST(AppDelegateFacts, IsEEAFollowsTheLocaleRegion) {
  const std::pair<const char*, bool> cases[] = {
      {"de_CH.UTF-8", true}, {"en_GB", true},     {"fr_FR@euro", true}, {"nb_NO.UTF-8", true},
      {"is_IS", true},       {"en_US.UTF-8", false}, {"ja_JP", false}, {"tr_TR", false},
      {"en", false},         {"C", false},        {"POSIX", false}};
  AppDelegate delegate;
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", std::nullopt);
  for (auto [locale, eea] : cases) {
    ScopedEnv all("LC_ALL", locale);
    EXPECT_EQ(delegate.isEEA(), eea) << locale;
  }
  ScopedEnv none("LC_ALL", std::nullopt);
  EXPECT_FALSE(delegate.isEEA());
}

TEST(AppDelegateFacts, DeviceNameComesFromTheMachineTableElseTheModelWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "64-bit Simulator"},       {"i386", "32-bit Simulator"},
      {"iPhone1,1", "iPhone"},              {"iPhone8,4", "iPhone SE"},
      {"iPhone12,8", "iPhone SE 2G"},       {"iPhone14,6", "iPhone SE 3G"},
      {"iPhone5,4", "iPhone 5C"},           {"iPhone13,1", "iPhone 12 mini"},
      {"iPhone9,3", "iPhone 7"},            {"iPhone10,6", "iPhone X"},
      {"iPad2,7", "iPad Mini"},             {"iPad5,2", "iPad Mini 4"},
      {"iPad6,12", "iPad 5G"},              {"iPad13,17", "iPad Air 5G"},
      {"iPad6,4", "iPad Pro 12.9\""},       {"iPad6,7", "iPad Pro 9.7\""},
      {"iPad8,12", "iPad Pro 12.9\" 4G"},   {"iPad13,7", "iPad Pro 11\" 3G"},
      {"iPod1,1", "iPod Touch"},            {"iPod9,1", "iPod Touch 7G"},
      {"iPhone3,2", "iPhone"},              {"iPhone99,1", "iPhone"},
      {"aarch64", "iPhone"},                {"iphone1,1", "iPhone"}};
  ScopedEnv idiom("PAVONAR_IDIOM", std::nullopt);
  for (auto [machine, name] : cases) EXPECT_EQ(deviceNameForMachine(machine, false), name) << machine;

  ScopedEnv pad("PAVONAR_IDIOM", "pad");
  EXPECT_EQ(deviceNameForMachine("iPhone3,2", false), "iPad");
  EXPECT_EQ(deviceNameForMachine("iPhone8,4", true), "iOS App on Mac");
}

TEST(AppDelegateFacts, OnAMacTheNameSaysSoFromPlatformLevel14On) {
  AppDelegate delegate;
  ScopedEnv mac("PAVONAR_ON_MAC", "1");
  {
    ScopedEnv level("PAVONAR_PLATFORM_LEVEL", "14");
    EXPECT_TRUE(delegate.isiOSAppOnMac());
    EXPECT_EQ(delegate.deviceName(), "iOS App on Mac");
  }
  {
    ScopedEnv level("PAVONAR_PLATFORM_LEVEL", "13.7");
    EXPECT_FALSE(delegate.isiOSAppOnMac());
    EXPECT_EQ(delegate.deviceName(), deviceNameForMachine(device::machine(), false));
  }
  EXPECT_FALSE(delegate.isMacCatalystApp());
}

TEST(DeviceNameTable, EveryIdentifierAndEveryNameOccursOnce) {
  std::set<std::string> identifiers;
  std::set<std::string> names;
  size_t identifier_count = 0;
  for (const auto& row : device_name_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    for (const char* id : row.identifiers) {
      ++identifier_count;
      EXPECT_TRUE(identifiers.insert(id).second) << id;
    }
  }
  EXPECT_EQ(device_name_table().size(), 81u);
  EXPECT_EQ(identifier_count, 136u);
}

}  // namespace
}  // namespace pavonar::app

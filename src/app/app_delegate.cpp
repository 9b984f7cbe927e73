#include "app/app_delegate.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/app_info.h"
#include "app/device_names.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/foundation/locale.h"
#include "platform/foundation/user_defaults.h"

namespace pavonar::app {
namespace {

// The European Economic Area, with Switzerland and the United Kingdom.
constexpr std::array<std::string_view, 32> kEEARegions = {
    "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GB", "GR", "HR", "HU", "IE",
    "IS", "IT", "LI", "LT", "LU", "LV", "MT", "NL", "NO", "PL", "PT", "RO", "SE", "SI", "SK", "CH"};

}  // namespace

AppDelegate::AppDelegate(analytics::Client& analytics) : analytics_(analytics) {}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application& application,
                                                           const ui::LaunchOptions& launchOptions) {
  (void)application, (void)launchOptions;
  // The first-run values go first, so the analytics client always finds "roku.gai".
  setUserDefaults();
  initAnalytics();
  return true;
}

// The main screen follows the application's state through its notifications.
void AppDelegate::applicationWillResignActive(ui::Application&) {}
void AppDelegate::applicationDidEnterBackground(ui::Application&) {}
void AppDelegate::applicationWillEnterForeground(ui::Application&) {}
void AppDelegate::applicationDidBecomeActive(ui::Application&) {}
void AppDelegate::applicationWillTerminate(ui::Application&) {}

void AppDelegate::setUserDefaults() {
  using namespace common;
  auto defaults = foundation::UserDefaults::suite(kSuiteName);
  if (!defaults->bool_for_key(kFirstRunDone22pro)) {
    defaults->set_integer(kAudioDelay, kFirstRunAudioDelay);
    defaults->set_bool(kIsSoundSupporedByReceiver, kFirstRunIsSoundSupporedByReceiver);
    defaults->set_integer(kQuality, kFirstRunQuality);
    defaults->set_bool(kFirstRunDone22pro, true);
  }
  if (!defaults->bool_for_key(kFirstRunDone14)) {
    defaults->set_bool(kGai, kFirstRunGai);
    defaults->set_bool(kFirstRunDone14, true);
  }
  if (!defaults->bool_for_key(kFirstRunDone30)) {
    defaults->set_integer(kAudioDelay, kFirstRunAudioDelay);
    defaults->set_bool(kIsSoundSupporedByReceiver, kFirstRunIsSoundSupporedByReceiver);
    defaults->set_bool(kFirstRunDone30, true);
  }
  defaults->synchronize();
}

void AppDelegate::initAnalytics() {
  bool collect = foundation::UserDefaults::suite(common::kSuiteName)->bool_for_key(common::kGai);
  analytics_.start_from_bundle(kDeliverable);
  analytics_.set_collection_enabled(collect);
}

bool isEEARegion(const std::string& region) {
  return std::find(kEEARegions.begin(), kEEARegions.end(), region) != kEEARegions.end();
}

bool AppDelegate::isEEA() const {
  auto region = foundation::current_region_code();
  return region && isEEARegion(*region);
}

bool AppDelegate::isiOSAppOnMac() const {
  return device::platform_at_least(14) && device::running_on_mac();
}

std::string deviceNameForMachine(const std::string& machine, bool onMac) {
  if (onMac) return "iOS App on Mac";
  if (auto name = device_name_for_machine(machine)) return *name;
  return device::model();
}

std::string AppDelegate::deviceName() const {
  if (isMacCatalystApp()) return "Mac Catalyst App";
  return deviceNameForMachine(device::machine(), isiOSAppOnMac());
}

}  // namespace pavonar::app

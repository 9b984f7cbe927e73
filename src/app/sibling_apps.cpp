#include "app/sibling_apps.h"

#include <QString>

#include "app/store_sheets.h"
#include "app/url_opening.h"
#include "platform/ui/application.h"

namespace pavonar::app {
namespace {

std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

bool begins_with(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->starts_with(prefix);
}

const char* const kTitle = "Wrong App";

std::string message(const char* verb, const char* name) {
  return std::string("This App only works with Roku devices.\n\nPlease ") + verb + " " + name +
         " to connect.\n\nThank you!";
}

}  // namespace

const std::vector<SiblingAppRow>& siblingAppTable() {
  static const std::vector<SiblingAppRow> table = {
      {SiblingApp::browser, "the Pavonar App", true, &WebAddresses::browser_app},
      {SiblingApp::fire_tv, "Pavonar for Fire TV", false, &WebAddresses::fire_tv_app},
      {SiblingApp::chromecast, "Pavonar for Chromecast", false, &WebAddresses::chromecast_app},
  };
  return table;
}

const SiblingAppRow& siblingAppRow(SiblingApp app) {
  for (const auto& row : siblingAppTable())
    if (row.app == app) return row;
  return siblingAppTable().front();
}

SiblingApp siblingAppFor(const std::string& friendlyName, const std::optional<std::string>& manufacturer,
                         const std::optional<std::string>& modelNumber,
                         const std::optional<std::string>& descriptionFriendlyName) {
  if (friendlyName == "AmazonDevice") return SiblingApp::fire_tv;
  if (manufacturer && lowered(*manufacturer) == "amazon") return SiblingApp::fire_tv;
  if (begins_with(modelNumber, "- AFT") || begins_with(modelNumber, "- AEO")) return SiblingApp::fire_tv;
  if (!manufacturer) return SiblingApp::browser;
  std::string maker = lowered(*manufacturer);
  if (maker.starts_with("google") || maker == "xiaomi" || maker == "android tv") return SiblingApp::chromecast;
  if (descriptionFriendlyName && lowered(*descriptionFriendlyName) == "android tv") return SiblingApp::chromecast;
  if (begins_with(modelNumber, "- Chromecast")) return SiblingApp::chromecast;
  return SiblingApp::browser;
}

SiblingApp siblingAppForDevice(const discovery::ConnectableDevice& device, const std::string& friendlyName) {
  auto description = device.serviceDescription();
  if (!description) return siblingAppFor(friendlyName, std::nullopt, std::nullopt, std::nullopt);
  return siblingAppFor(friendlyName, description->manufacturer(), device.modelNumber(),
                       description->friendlyName());
}

SiblingAppRouter::SiblingAppRouter(std::weak_ptr<ui::ViewController> mainScreen,
                                   std::weak_ptr<ui::StoreProductViewControllerDelegate> storeSheetDelegate,
                                   const WebAddresses& addresses)
    : mainScreen_(std::move(mainScreen)), storeSheetDelegate_(std::move(storeSheetDelegate)), addresses_(addresses) {}

void SiblingAppRouter::appStoreSiblingBrowser(const std::string& key) { present(SiblingApp::browser, key); }
void SiblingAppRouter::appStoreSiblingFireTV() { present(SiblingApp::fire_tv, ""); }
void SiblingAppRouter::appStoreSiblingChromecast() { present(SiblingApp::chromecast, ""); }

void SiblingAppRouter::routeDevice(const discovery::ConnectableDevice& device, const std::string& friendlyName) {
  switch (siblingAppForDevice(device, friendlyName)) {
    case SiblingApp::fire_tv: return appStoreSiblingFireTV();
    case SiblingApp::chromecast: return appStoreSiblingChromecast();
    case SiblingApp::browser: return appStoreSiblingBrowser("");
  }
}

ui::AlertControllerPtr SiblingAppRouter::wrongAppAlert(SiblingApp app, const std::string& key) {
  const SiblingAppRow& row = siblingAppRow(app);
  const OtherApp& entry = addresses_.*row.entry;
  bool free_edition = can_open_url(entry.free_edition_scheme);
  bool second_edition = can_open_url(entry.second_edition_scheme);

  if (free_edition || second_edition) {
    std::string url = second_edition ? entry.second_edition_scheme : entry.free_edition_scheme;
    if (row.forwards_key && !key.empty()) url += "?key=" + key;
    auto alert = ui::AlertController::make(kTitle, message("switch to", row.name));
    alert->add_action(ui::AlertAction::make("Switch App", ui::AlertActionStyle::cancel,
                                            [url](const ui::AlertActionPtr&) { open_url(url); }));
    return alert;
  }

  auto alert = ui::AlertController::make(kTitle, message("download", row.name));
  alert->add_action(ui::AlertAction::make(
      "Learn more", ui::AlertActionStyle::cancel,
      [screen = mainScreen_, delegate = storeSheetDelegate_, addresses = addresses_,
       item = entry.store](const ui::AlertActionPtr&) {
        auto main = screen.lock();
        if (!main) return;
        main->present_view_controller(makeStoreSheet(addresses, item, delegate), true);
      }));
  return alert;
}

void SiblingAppRouter::present(SiblingApp app, const std::string& key) {
  auto main = mainScreen_.lock();
  if (!main) return;
  main->present_view_controller(wrongAppAlert(app, key), true);
}

}  // namespace pavonar::app

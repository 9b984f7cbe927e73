#pragma once
// The maker's sibling apps, which mirror to receivers other than a Roku, and the routing of
// a chosen device that is not a Roku to one of them: a "Wrong App" alert that switches to the
// sibling app when it is installed and offers its store sheet when it is not.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web_addresses.h"
#include "discovery/connectable_device.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/store_product_view_controller.h"

namespace pavonar::app {

enum class SiblingApp { browser, fire_tv, chromecast };

struct SiblingAppRow {
  SiblingApp app;
  // How the alert texts name it.
  const char* name;
  // Whether it takes a key ("<scheme>?key=<key>").
  bool forwards_key;
  // Its schemes and store item in the web-address file.
  OtherApp WebAddresses::*entry;
};

const std::vector<SiblingAppRow>& siblingAppTable();
const SiblingAppRow& siblingAppRow(SiblingApp app);

// The routing rules. `friendlyName` is the name the selection carries; the others are the
// device description's manufacturer, model number ("- " and a code) and friendly name.
SiblingApp siblingAppFor(const std::string& friendlyName, const std::optional<std::string>& manufacturer,
                         const std::optional<std::string>& modelNumber,
                         const std::optional<std::string>& descriptionFriendlyName);
SiblingApp siblingAppForDevice(const discovery::ConnectableDevice& device, const std::string& friendlyName);

// The "Wrong App" operations of the main screen. Alerts and store sheets are presented on the
// main screen; the sheets' delegate is the one given (the support actions, which close them).
class SiblingAppRouter {
 public:
  SiblingAppRouter(std::weak_ptr<ui::ViewController> mainScreen,
                   std::weak_ptr<ui::StoreProductViewControllerDelegate> storeSheetDelegate,
                   const WebAddresses& addresses = web_addresses());

  // A key is handed on only when it is not empty.
  void appStoreSiblingBrowser(const std::string& key);
  void appStoreSiblingFireTV();
  void appStoreSiblingChromecast();
  // A chosen device that is not a Roku, with the selection's friendly name.
  void routeDevice(const discovery::ConnectableDevice& device, const std::string& friendlyName);

  // The alert for one sibling app; whether it is installed is asked now, once.
  ui::AlertControllerPtr wrongAppAlert(SiblingApp app, const std::string& key);

 private:
  void present(SiblingApp app, const std::string& key);

  std::weak_ptr<ui::ViewController> mainScreen_;
  std::weak_ptr<ui::StoreProductViewControllerDelegate> storeSheetDelegate_;
  WebAddresses addresses_;
};

}  // namespace pavonar::app

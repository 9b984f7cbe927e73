/*
 * Checks which sibling app a device is sent to and what the user is offered when this app is the
 * wrong one. One table feeds the routing rules, first as plain strings and then through a device;
 * a second feeds the alert, which switches to an installed edition or leads to a store sheet. The
 * recording URL opener plays the desktop: the schemes installed in it decide the alert's text and
 * button, and its lists of asked and opened URLs show what the router did. The last test joins
 * both halves, from a device to the opened URL.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/sibling_apps.h"
#include "discovery/service_description.h"
#include "screen_fixture.h"
#include "test_addresses.h"

namespace pavonar::app {
namespace {

using ::testing::ElementsAre;
using testing::ScreenTest;
using testing::test_addresses;
using Text = std::optional<std::string>;

// One routing case: the strings the rules look at and the app they should choose. An empty Text
// stands for a value the device did not give.
struct Route {
  const char* title;
  std::string friendlyName;
  Text manufacturer;
  Text modelNumber;
  Text descriptionName;
  SiblingApp expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the title for a failing case;
// without it the struct would be shown as raw bytes.
void PrintTo(const Route& route, std::ostream* os) { *os << route.title; }

class Routing : public ::testing::TestWithParam<Route> {};

TEST_P(Routing, TheFirstMatchingRuleChoosesTheSiblingApp) {
  const Route& r = GetParam();
  EXPECT_EQ(siblingAppFor(r.friendlyName, r.manufacturer, r.modelNumber, r.descriptionName), r.expected);

  // The same through a device: its description's manufacturer, model number and name.
  auto description = discovery::ServiceDescription::descriptionWithAddress("192.168.1.40", "uuid-1");
  description->setManufacturer(r.manufacturer);
  description->setModelNumber(r.modelNumber);
  // The description's own name and the friendly name passed to siblingAppForDevice are separate
  // inputs. "Living Room" with a description named "ANDROID TV" goes to Chromecast because of the
  // second one.
  description->setFriendlyName(r.descriptionName);
  auto device = discovery::ConnectableDevice::connectableDeviceWithDescription(description);
  EXPECT_EQ(siblingAppForDevice(*device, r.friendlyName), r.expected);
}

const SiblingApp browser = SiblingApp::browser, fire = SiblingApp::fire_tv, chrome = SiblingApp::chromecast;

// Several rows pin the order of the rules. "AmazonDevice" made by Google goes to Fire TV, so the
// name is tried before the maker; a missing maker gives the browser even with the model "-
// Chromecast". Others pin how strictly a value matches: "GOOGLE Inc." passes as a prefix while
// "Xiaomi Inc" does not, and "- AFTMM" matches while "AFTMM" without the dash falls through to the
// browser.
INSTANTIATE_TEST_SUITE_P(
    Devices, Routing,
    ::testing::Values(
        Route{"AmazonDevice whatever its maker", "AmazonDevice", "Google", Text(), Text(), fire},
        Route{"amazon in any case", "Stick", "AMAZON", Text(), Text(), fire},
        Route{"model AFT", "Stick", "Foxconn", "- AFTMM", Text(), fire},
        Route{"model AEO", "Echo", "LG", "- AEOBC", Text(), fire},
        Route{"no maker wins over a Chromecast model", "Chromecast", Text(), "- Chromecast", Text(), browser},
        Route{"google in any case as a prefix", "Den", "GOOGLE Inc.", Text(), Text(), chrome},
        Route{"xiaomi as the whole maker", "Box", "Xiaomi", Text(), Text(), chrome},
        Route{"xiaomi as part of the maker", "Box", "Xiaomi Inc", Text(), Text(), browser},
        Route{"android tv as the maker", "Box", "Android TV", Text(), Text(), chrome},
        Route{"android tv as the description's name", "Living Room", "Sony", Text(), "ANDROID TV", chrome},
        Route{"model Chromecast", "Den", "Foxconn", "- Chromecast Ultra", Text(), chrome},
        Route{"model code without the dash", "Stick", "Foxconn", "AFTMM", Text(), browser},
        Route{"anything else", "[TV] Samsung", "Samsung Electronics", "- UE55", "[TV] Samsung", browser}));

// One alert case: the app, the installed schemes and the key go in, and the rest is expected. A
// row fills either opens, when an edition can be switched to, or sheet, when the store has to be
// shown.
struct WrongApp {
  const char* title;
  SiblingApp app;
  std::vector<std::string> installed;  // schemes the desktop can open
  std::string key;
  std::string message;
  std::string button;
  std::string opens;  // empty: the store sheet
  ui::StoreProductParameters sheet;
};

void PrintTo(const WrongApp& c, std::ostream* os) { *os << c.title; }

// ScreenTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WrongAppAlert : public ScreenTest, public ::testing::WithParamInterface<WrongApp> {};

// Passed to the router so that the test can check that the store sheet carries this very object as
// its delegate.
class ClosingDelegate : public ui::StoreProductViewControllerDelegate {
 public:
  void productViewControllerDidFinish(const ui::StoreProductViewControllerPtr& sheet) override {
    finished.push_back(sheet);
  }
  std::vector<ui::StoreProductViewControllerPtr> finished;
};

TEST_P(WrongAppAlert, SwitchesToTheInstalledEditionOrOpensTheStoreSheet) {
  const WrongApp& c = GetParam();
  // Has to come before the router is asked for an alert, because the answers are taken while the
  // alert is built.
  for (const auto& scheme : c.installed) opener->install_scheme(scheme);
  auto delegate = std::make_shared<ClosingDelegate>();
  SiblingAppRouter router(main, delegate, test_addresses());

  if (c.app == SiblingApp::browser) router.appStoreSiblingBrowser(c.key);
  if (c.app == SiblingApp::fire_tv) router.appStoreSiblingFireTV();
  if (c.app == SiblingApp::chromecast) router.appStoreSiblingChromecast();

  auto alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Wrong App");
  EXPECT_EQ(alert->message(), c.message);
  ASSERT_THAT(alert->action_titles(), ElementsAre(c.button));
  EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::cancel);
  size_t asked = opener->asked().size();
  // Both editions are asked about in every row, even when the free one is installed, because the
  // second edition wins when both are there: the first row opens browse2.
  EXPECT_EQ(asked, 2u);  // free edition, then second edition

  ASSERT_TRUE(alert->tap_action(c.button));
  if (!c.opens.empty()) {
    ASSERT_TRUE(test::wait_until([&] { return !opener->opened().empty(); }));
    EXPECT_THAT(opener->opened(), ElementsAre(c.opens));
    // The URL can be recorded before the alert has gone, so this waits for the dismissal instead
    // of checking once.
    EXPECT_TRUE(nothing_presented());
  } else {
    // The main screen may still be presenting the alert at first. The cast to the sheet's type
    // fails until the sheet has taken its place, so the wait bridges the change.
    auto sheet = presented<ui::StoreProductViewController>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parameters(), c.sheet);
    EXPECT_EQ(sheet->delegate(), delegate);
    // The store path goes through the opener as well: the product page must be the only URL
    // opened.
    EXPECT_THAT(opener->opened(), ElementsAre(sheet->product_page()));
  }
  // The button used the answer given when the alert was built.
  EXPECT_EQ(opener->asked().size(), asked);
}

// Opens each expected message; what follows says "switch to" or "download", depending on whether
// an edition is installed.
const std::string kRoku = "This App only works with Roku devices.\n\n";

// A key follows "?key=" unchanged, and an empty key leaves the bare scheme. The Fire TV row with
// only "browse2" installed shows that another sibling's edition does not count, and "chrome2"
// alone shows that the second edition is enough to switch.
INSTANTIATE_TEST_SUITE_P(
    Rows, WrongAppAlert,
    ::testing::Values(
        WrongApp{"browser both editions with a key", SiblingApp::browser, {"browse", "browse2"}, "k=1&x",
                 kRoku + "Please switch to the Pavonar App to connect.\n\nThank you!", "Switch App",
                 "browse2://?key=k=1&x", {}},
        WrongApp{"browser free edition without key", SiblingApp::browser, {"browse"}, "",
                 kRoku + "Please switch to the Pavonar App to connect.\n\nThank you!", "Switch App", "browse://", {}},
        WrongApp{"browser not installed", SiblingApp::browser, {}, "abc",
                 kRoku + "Please download the Pavonar App to connect.\n\nThank you!", "Learn more", "",
                 {"40", "aff", "prov", "ct-browse"}},
        WrongApp{"fire tv takes no key", SiblingApp::fire_tv, {"fire"}, "abc",
                 kRoku + "Please switch to Pavonar for Fire TV to connect.\n\nThank you!", "Switch App", "fire://", {}},
        WrongApp{"fire tv not installed", SiblingApp::fire_tv, {"browse2"}, "",
                 kRoku + "Please download Pavonar for Fire TV to connect.\n\nThank you!", "Learn more", "",
                 {"50", "aff", "prov", "ct-fire"}},
        WrongApp{"chromecast second edition only", SiblingApp::chromecast, {"chrome2"}, "",
                 kRoku + "Please switch to Pavonar for Chromecast to connect.\n\nThank you!", "Switch App",
                 "chrome2://", {}},
        WrongApp{"chromecast not installed", SiblingApp::chromecast, {}, "",
                 kRoku + "Please download Pavonar for Chromecast to connect.\n\nThank you!", "Learn more", "",
                 {"60", "aff", "prov", "ct-chrome"}}));

using DeviceRouting = ScreenTest;

// The description has no manufacturer, which routes to the browser app, and the URL without
// "?key=" shows that no key was passed. With "browse" installed the store sheet is never reached,
// so the router gets an empty delegate.
TEST_F(DeviceRouting, ADialDeviceGoesToItsSiblingAppWithAnEmptyKey) {
  opener->install_scheme("browse");
  SiblingAppRouter router(main, {}, test_addresses());
  auto description = discovery::ServiceDescription::descriptionWithAddress("192.168.1.41", "uuid-2");
  router.routeDevice(*discovery::ConnectableDevice::connectableDeviceWithDescription(description), "Hall");
  auto alert = presented<ui::AlertController>();
  ASSERT_TRUE(alert);
  ASSERT_TRUE(alert->tap_action("Switch App"));
  ASSERT_TRUE(test::wait_until([&] { return !opener->opened().empty(); }));
  EXPECT_THAT(opener->opened(), ElementsAre("browse://"));
}

}  // namespace
}  // namespace pavonar::app

#pragma once
// The main screen's support actions: the support menu (tutorial video, help pages, chat page,
// a pre-filled support e-mail), the links to rate and share the app and to the maker's pages,
// and the links to the maker's casting and remote-control apps with their store sheets. The
// main screen owns one and calls it from its buttons and dialogs; it closes every store sheet
// whose delegate it is (the sibling apps' too). Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/web_addresses.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/responder.h"
#include "platform/ui/store_product_view_controller.h"
#include "platform/ui/view_controller.h"

namespace pavonar::app {

// The main screen's selection state, as the support e-mail reports it.
struct SupportSelection {
  std::string modelName;
  bool manualConnected = false;
  std::string deviceID;
};

// What the main screen lends the support actions.
struct SupportHooks {
  // Its selection state; none given reads as no selection.
  std::function<SupportSelection()> selection;
  // Its Connect dialog, with the object that asked for it.
  std::function<void(const ui::ResponderPtr& sender)> connect;
  // Its Install Receiver Channel dialog, with the object that asked for it.
  std::function<void(const ui::ResponderPtr& sender)> installReceiver;
};

// The facts the support e-mail's body is made of.
struct SupportEmailFacts {
  // The distribution and its version ("Debian GNU/Linux 12 (bookworm)"), the kernel's name
  // and release ("Linux", "6.1.0-18-amd64").
  std::string deviceName;
  std::string systemName;
  std::string systemVersion;
  std::string modelName;
  std::string modelVersion;
  bool manualConnected = false;
  std::string deviceID;
};

// The help pages' query: "e=roku-ios&s=google&v=p<version>&r=<region or (null)>&m=<0|1>",
// m = 1 when the maker's other Roku app is installed.
std::string helpPageQuery(const std::string& shortVersion, const std::optional<std::string>& region,
                          bool rokuAppInstalled);
std::string supportEmailBody(const SupportEmailFacts& facts);
std::string supportEmailSubject(const std::string& shortVersion);

// Scene of the casting app's promotional screen in the main storyboard.
inline constexpr const char* kCastingAppPromoSceneIdentifier = "LorivaneStoryboardID";

class SupportActions : public ui::StoreProductViewControllerDelegate,
                       public ui::MailComposeViewControllerDelegate,
                       public ui::AlertViewDelegate,
                       public std::enable_shared_from_this<SupportActions> {
 public:
  static std::shared_ptr<SupportActions> make(std::weak_ptr<ui::ViewController> mainScreen, SupportHooks hooks,
                                              const WebAddresses& addresses = web_addresses());

  // The support menu.
  void questionClicked();
  // The page address with the help pages' query.
  std::string urlForPage(const std::string& page) const;
  // "Send an email": the composer, or the "Send Feedback" alert when no mail program is set up.
  void sendSupportEmail();

  void rateClicked();
  void facebookClicked();
  void twitterClicked();
  void youtubeClicked();
  void instagramClicked();
  void openComparisonVideo();

  // The casting app: switch to it, else its promotional screen; its store sheet.
  void appStorePreviewClicked();
  void appStoreClicked();
  // The remote-control app; `sender` is the installation dialog when that asked.
  void appStoreRemoteClicked(const ui::ResponderPtr& sender);

  // Closes whatever the main screen presents.
  void dismissAnyModel();

  void productViewControllerDidFinish(const ui::StoreProductViewControllerPtr& sheet) override;
  void mailComposeController(const ui::MailComposeViewControllerPtr& controller, ui::MailComposeResult result,
                             const foundation::ErrorPtr& error) override;
  void alertViewClickedButtonAtIndex(const ui::AlertViewPtr&, long) override {}

  // The Roku software version the last support menu read (the extension reports it).
  const std::optional<std::string>& modelVersion() const { return _modelVersion; }
  const WebAddresses& addresses() const { return addresses_; }

  SupportActions(std::weak_ptr<ui::ViewController> mainScreen, SupportHooks hooks, const WebAddresses& addresses);

 private:
  // Presents over what the main screen presents, or over the main screen.
  void presentOverTop(const ui::ViewControllerPtr& controller);
  void presentOnMainScreen(const ui::ViewControllerPtr& controller);
  void showAlertView(const std::string& title, const std::string& message);
  SupportEmailFacts emailFacts() const;

  std::weak_ptr<ui::ViewController> mainScreen_;
  SupportHooks hooks_;
  WebAddresses addresses_;
  std::optional<std::string> _modelVersion;
  ui::StoreProductViewControllerPtr _remoteStoreProductViewController;
};

}  // namespace pavonar::app

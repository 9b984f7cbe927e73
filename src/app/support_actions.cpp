#include "app/support_actions.h"

#include "app/casting_app_promo.h"
#include "app/store_sheets.h"
#include "app/url_opening.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/locale.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/storyboard.h"

namespace pavonar::app {
namespace {

ui::AlertAction::Handler opens(std::string url) {
  return [url = std::move(url)](const ui::AlertActionPtr&) { open_url(url); };
}

}  // namespace

std::string helpPageQuery(const std::string& shortVersion, const std::optional<std::string>& region,
                          bool rokuAppInstalled) {
  return "e=roku-ios&s=google&v=p" + shortVersion + "&r=" + region.value_or("(null)") +
         "&m=" + (rokuAppInstalled ? "1" : "0");
}

std::string supportEmailBody(const SupportEmailFacts& facts) {
  std::string body = "\n\n";
  body += "My " + facts.systemName + " device and version is:\n";
  body += facts.deviceName + " (" + facts.systemName + " " + facts.systemVersion + ")\n\n";
  body += "My Roku device model is:\n";
  body += facts.modelName.empty() ? "[for example Roku Express 3930 or TCL TV 50S425]\n\n" : facts.modelName + "\n\n";
  if (!facts.modelVersion.empty()) body += "My Roku software version is:\n" + facts.modelVersion + "\n\n";
  if (facts.manualConnected) body += "(Connected via QR Code)\n";
  if (facts.deviceID == "0.0.0.0" || facts.deviceID == "0.0.0.1")
    body += "(QR Code Error: Invalid IP " + facts.deviceID + ")\n";
  return body;
}

std::string supportEmailSubject(const std::string& shortVersion) { return "Pavonar+ for Roku " + shortVersion; }

std::shared_ptr<SupportActions> SupportActions::make(std::weak_ptr<ui::ViewController> mainScreen, SupportHooks hooks,
                                                     const WebAddresses& addresses) {
  return std::make_shared<SupportActions>(std::move(mainScreen), std::move(hooks), addresses);
}

SupportActions::SupportActions(std::weak_ptr<ui::ViewController> mainScreen, SupportHooks hooks,
                               const WebAddresses& addresses)
    : mainScreen_(std::move(mainScreen)), hooks_(std::move(hooks)), addresses_(addresses) {}

void SupportActions::questionClicked() {
  _modelVersion = foundation::UserDefaults::suite(common::kSuiteName)->string_for_key(common::kModelVersion);

  auto menu = ui::AlertController::make(
      "Before Contacting Support",
      "✓ Save your time by checking the Video Tutorial and F.A.Q. before sending an email.\n\n"
      "✓ Describe your issue as specific as possible - add the model name+number of your streaming device - add "
      "screenshots, videos, error messages.\n\n"
      "✓ Be polite - messages containing offending language will be ignored.",
      ui::AlertControllerStyle::alert);
  menu->add_action(ui::AlertAction::make("Video Tutorial", ui::AlertActionStyle::default_style,
                                         opens(addresses_.tutorial_video)));
  // The help query asks the desktop about installed apps: only when a page is chosen.
  auto opensPage = [weak = weak_from_this()](std::string page) {
    return [weak, page = std::move(page)](const ui::AlertActionPtr&) {
      if (auto self = weak.lock()) open_url(self->urlForPage(page));
    };
  };
  menu->add_action(ui::AlertAction::make("F.A.Q.", ui::AlertActionStyle::default_style,
                                         opensPage(addresses_.faq_page)));
  menu->add_action(ui::AlertAction::make("Chat via Facebook Messenger", ui::AlertActionStyle::default_style,
                                         opensPage(addresses_.chat_page)));
  menu->add_action(ui::AlertAction::make(
      "Send an email", ui::AlertActionStyle::default_style,
      [weak = weak_from_this()](const ui::AlertActionPtr&) {
        if (auto self = weak.lock()) self->sendSupportEmail();
      }));
  menu->add_action(ui::AlertAction::make("Cancel", ui::AlertActionStyle::cancel));
  presentOverTop(menu);
}

std::string SupportActions::urlForPage(const std::string& page) const {
  bool installed = can_open_url("zentaro-roku://") || can_open_url("zentaro-roku-pro://");
  return page + "?" +
         helpPageQuery(foundation::Bundle::short_version(), foundation::current_region_code(), installed);
}

SupportEmailFacts SupportActions::emailFacts() const {
  SupportSelection selection = hooks_.selection ? hooks_.selection() : SupportSelection{};
  return {device::distribution_name(), device::system_name(),        device::system_version(),
          selection.modelName,          _modelVersion.value_or(""),   selection.manualConnected,
          selection.deviceID};
}

void SupportActions::sendSupportEmail() {
  if (!ui::MailComposeViewController::canSendMail()) {
    showAlertView("Send Feedback",
                  "No mail program is set up on this computer. Please set one up and try again.\n\nYou can also use "
                  "web mail or another mail program and send your feedback to:\n\n " +
                      addresses_.support_email + "\n\nWe'd love to hear from you.");
    return;
  }
  auto composer = std::make_shared<ui::MailComposeViewController>();
  composer->set_to_recipients({addresses_.support_email});
  composer->set_subject(supportEmailSubject(foundation::Bundle::short_version()));
  composer->set_message_body(supportEmailBody(emailFacts()), false);
  composer->set_mail_compose_delegate(weak_from_this());
  presentOverTop(composer);
}

void SupportActions::mailComposeController(const ui::MailComposeViewControllerPtr&, ui::MailComposeResult result,
                                           const foundation::ErrorPtr&) {
  if (result == ui::MailComposeResult::sent)
    showAlertView("Thank you for your feedback", "We will process your inquiry as quick as possible.");
  dismissAnyModel();
}

void SupportActions::rateClicked() {
  if (can_open_url(addresses_.review_page))
    open_url(addresses_.review_page);
  else
    tell_url_not_opened(addresses_.review_page);
}

void SupportActions::facebookClicked() {
  auto sheet = ui::AlertController::make("", "", ui::AlertControllerStyle::alert);
  // The choice shows no title; screen readers get one.
  sheet->view()->set_accessibility_label("Share or follow on Facebook");
  sheet->add_action(ui::AlertAction::make("Share this app on Facebook", ui::AlertActionStyle::default_style,
                                          opens(addresses_.facebook_share)));
  sheet->add_action(ui::AlertAction::make("Follow @" + addresses_.facebook_handle,
                                          ui::AlertActionStyle::default_style, opens(addresses_.facebook_page)));
  presentOnMainScreen(sheet);
}

void SupportActions::twitterClicked() {
  auto sheet = ui::AlertController::make("", "", ui::AlertControllerStyle::alert);
  sheet->view()->set_accessibility_label("Share or follow on Twitter");
  sheet->add_action(ui::AlertAction::make("Share this app on Twitter", ui::AlertActionStyle::default_style,
                                          opens(addresses_.twitter_share)));
  sheet->add_action(ui::AlertAction::make("Follow @" + addresses_.twitter_handle,
                                          ui::AlertActionStyle::default_style, opens(addresses_.twitter_page)));
  presentOnMainScreen(sheet);
}

void SupportActions::youtubeClicked() { open_url(addresses_.youtube_channel); }
void SupportActions::instagramClicked() { open_url(addresses_.instagram_page); }
void SupportActions::openComparisonVideo() { open_url(addresses_.comparison_video); }

void SupportActions::appStorePreviewClicked() {
  const OtherApp& casting = addresses_.casting_app;
  if (can_open_url(casting.second_edition_scheme)) return open_url(casting.second_edition_scheme);
  if (can_open_url(casting.free_edition_scheme)) return open_url(casting.free_edition_scheme);

  auto main = mainScreen_.lock();
  if (!main) return;
  auto storyboard = main->storyboard();
  auto promo = std::dynamic_pointer_cast<CastingAppPromoViewController>(
      storyboard ? storyboard->instantiate_view_controller(kCastingAppPromoSceneIdentifier)
                 : std::make_shared<CastingAppPromoViewController>());
  if (!promo) return;
  promo->setSupportActions(weak_from_this());
  if (device::platform_at_least(13)) {
    double width = main->view()->frame().width;
    if (width == 320 || width == 568) promo->set_modal_presentation_style(ui::ModalPresentationStyle::full_screen);
  }
  main->present_view_controller(promo, true);
}

void SupportActions::appStoreClicked() {
  presentOverTop(makeStoreSheet(addresses_, addresses_.casting_app.store, weak_from_this()));
}

void SupportActions::appStoreRemoteClicked(const ui::ResponderPtr& sender) {
  bool fromDialog = std::dynamic_pointer_cast<ui::AlertController>(sender) != nullptr;
  if (can_open_url(addresses_.remote_app.scheme)) {
    if (!fromDialog) return open_url(addresses_.remote_app.scheme);
    // The installation goes on only once the app has opened; else the dialog comes back.
    auto weak = weak_from_this();
    open_url_then(
        addresses_.remote_app.scheme,
        [weak, sender] {
          if (auto self = weak.lock(); self && self->hooks_.connect) self->hooks_.connect(sender);
        },
        [weak, sender] {
          if (auto self = weak.lock(); self && self->hooks_.installReceiver) self->hooks_.installReceiver(sender);
        });
    return;
  }
  auto sheet = makeStoreSheet(addresses_, addresses_.remote_app.store, weak_from_this());
  if (fromDialog) _remoteStoreProductViewController = sheet;
  presentOverTop(sheet);
}

void SupportActions::productViewControllerDidFinish(const ui::StoreProductViewControllerPtr& sheet) {
  if (!sheet) return;
  sheet->dismiss_view_controller(true, [weak = weak_from_this(), sheet] {
    auto self = weak.lock();
    if (!self || !self->_remoteStoreProductViewController || self->_remoteStoreProductViewController != sheet) return;
    sheet->set_delegate({});
    self->_remoteStoreProductViewController.reset();
    if (self->hooks_.connect) self->hooks_.connect(sheet);
  });
}

void SupportActions::dismissAnyModel() {
  auto main = mainScreen_.lock();
  if (main && main->presented_view_controller()) main->dismiss_view_controller(true);
}

void SupportActions::presentOverTop(const ui::ViewControllerPtr& controller) {
  auto main = mainScreen_.lock();
  if (!main) return;
  auto presenter = main->presented_view_controller() ? main->presented_view_controller() : main;
  presenter->present_view_controller(controller, true);
}

void SupportActions::presentOnMainScreen(const ui::ViewControllerPtr& controller) {
  if (auto main = mainScreen_.lock()) main->present_view_controller(controller, true);
}

void SupportActions::showAlertView(const std::string& title, const std::string& message) {
  ui::AlertView::make(title, message, weak_from_this(), "OK")->show();
}

}  // namespace pavonar::app

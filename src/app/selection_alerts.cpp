/*
 * Puts together the wording of the alerts for a chosen Roku that cannot be used, launched or given
 * its channel, and of the steps for adding the channel. The install messages build on each other:
 * installFailureMessage looks at the error and picks either the network-access text or the general
 * one, and the former ends with the latter, so the device's model appears in both. No state is
 * kept; devices, errors and web pages come from the caller.
 */
#include "app/selection_alerts.h"

#include "app/device_texts.h"
#include "platform/foundation/url_loading.h"

namespace pavonar::app::selection_alerts {
namespace {

// The alerts' model text: the model name as the device has it (absent: empty) and the number.
std::string alertModelText(const discovery::ConnectableDevice& device) {
  // The space is added even for an absent model name, so the text then starts with a space.
  return device.modelName().value_or("") + " " + modelNumberSuffix(device.modelName(), device.modelNumber());
}

// Walks from the error to its underlying error to the HTTP response stored there, and a gap at a
// step means no authorisation failure. A 403 response, for example, gives false and so the general
// message.
bool isAuthFailure(const foundation::ErrorPtr& error) {
  if (!error || error->domain() != foundation::kURLErrorDomain) return false;
  const auto& underlying = error->underlying_error();
  if (!underlying) return false;
  const auto response = underlying->object_as<foundation::HTTPURLResponsePtr>(foundation::kAuthFailedResponseKey);
  // The entry may be found and still hold a null pointer, so both are tested before the status is
  // read.
  return response && *response && (*response)->status_code == 401;
}

}  // namespace

std::string deviceNotSupportedMessage(const discovery::ConnectableDevice& device, const std::string& rokuHomePage) {
  // Here a number equal to the name is shown a second time.
  return "Your device model is:\n" + device.modelName().value_or("") + " " + device.modelNumber().value_or("") +
         "\n\nYour device and other rebranded Roku devices are not supported because they do not allow Roku "
         "Channels.\n\nPlease contact the device manufacturer and request support for Roku Channels or consider "
         "purchasing a Roku Stick or Roku TV on " +
         rokuHomePage + ".";
}

std::string contactSupportMessage(const discovery::ConnectableDevice& device) {
  return "If the problem persists, please contact our support team and send us your Roku device model, which "
         "is:\n\n" +
         alertModelText(device);
}

std::string networkAccessMessage(const discovery::ConnectableDevice& device) {
  // The general message is appended whole, so a change to contactSupportMessage shows here as
  // well.
  return "Please make sure that \"Network access\" is set to \"Default\" on your Roku. You can find this setting "
         "under Settings \u25BA System \u25BA Advanced system settings \u25BA Control by mobile apps \u25BA Network "
         "access.\n\n" +
         contactSupportMessage(device);
}

std::string installFailureMessage(const discovery::ConnectableDevice& device, const foundation::ErrorPtr& error) {
  return isAuthFailure(error) ? networkAccessMessage(device) : contactSupportMessage(device);
}

std::string addChannelFirstMessage() {
  return "Please wait until the 'Pavonar' download screen is opened on your TV. Then please select 'Add channel'.";
}

std::string addChannelSecondMessage(const std::string& pinSettingsPage) {
  return "Please enter the displayed Code by using the Kestrav and wait until the 'Pavonar' channel is added on "
         "your Roku. Then please select 'OK'.\n\nIf you have set a Personal Identification Number (PIN) in your "
         "Roku account, please enter your PIN to add the channel by using the Kestrav. You can change your PIN "
         "settings on " +
         pinSettingsPage;
}

std::string installReceiverMessage() {
  return "Please install the Receiver Channel on your Roku to enable screen mirroring.\n\nOption (1): Click on "
         "'Kestrav' to start our free Kestrav App. Use the app to search for 'Pavonar' on your Roku and follow the "
         "onscreen instructions to install the channel.\n\nOption (2): Please click on 'Roku Channel Store' and "
         "select '+ Add channel' on the website. Sign-in to your Roku Account if necessary. The installation must "
         "be done only once.";
}

}  // namespace pavonar::app::selection_alerts

// The Roku: built by hand from the shared settings at the start of the broadcast, the
// receiver channel launched with our address and the server's port once the device is
// ready, kept awake every 30 seconds, and closed with Home at the end.
#include <atomic>
#include <functional>
#include <utility>

#include "broadcast/sample_handler.h"
#include "discovery/service_config.h"
#include "platform/log/log.h"
#include "services/ecp_key.h"
#include "services/roku_service.h"

namespace pavonar::broadcast {
namespace {

using discovery::CapabilityList;
using discovery::ConnectableDevicePtr;
using discovery::DeviceServicePtr;

// The launch happens once per process, whatever happens to the device afterwards.
std::atomic<bool> receiver_launched{false};

constexpr const char* kReceiverChannelId = "518207";
constexpr const char* kDeveloperChannelId = "dev";

void log_callback(const char* selector) { log::nslog("%s", (std::string("-[SampleHandler ") + selector + "]").c_str()); }

}  // namespace

// Needs the handler to be owned by a shared_ptr already, so it cannot be used in the constructor.
// The static cast is needed because shared_from_this() yields a pointer to the base.
std::shared_ptr<SampleHandler> SampleHandler::self() {
  return std::static_pointer_cast<SampleHandler>(shared_from_this());
}

std::string SampleHandler::receiverChannelId() const { return _dev ? kDeveloperChannelId : kReceiverChannelId; }

std::optional<common::AddressMap> SampleHandler::getIPAddresses() { return common::getIPAddresses(); }

// The flag has no effect: the address is picked from the current interfaces on every call.
std::string SampleHandler::getIPAddress(bool) {
  log::nslog("%s", "-[SampleHandler getIPAddress:]");
  return common::address_from(getIPAddresses());
}

// Builds the device from the stored address alone, without a discovery search. The launch follows
// later, when connectableDeviceReady() reports back.
void SampleHandler::startDevice() {
  if (!_deviceID) {
    // Started by hand without a chosen Roku: the server waits for a receiver on this machine.
    log::nslog("No Roku chosen: the receiver channel is not launched");
    return;
  }
  auto description = discovery::ServiceDescription::descriptionWithAddress(_deviceID, std::string("roku:ecp:"));
  description->setServiceId(std::string("Roku"));
  auto config = discovery::ServiceConfig::initWithServiceDescription(*description);
  auto service = discovery::DeviceService::deviceServiceWithClass(services::RokuService::serviceClass(), config);
  service->setServiceDescription(description);
  auto device = discovery::ConnectableDevice::make();
  device->setLastKnownIPAddress(_deviceID);
  device->addService(service);
  _device = device;
  // The device asks at once for its service to be connected.
  device->setDelegate(self());
  // Comes last: by now the device has its service and delegate, and _device is set, so callbacks
  // of the connection find everything in place.
  device->connect();
}

void SampleHandler::connectableDeviceReady(const ConnectableDevicePtr& device) {
  log_callback("connectableDeviceReady:");
  launchReceiver(device);
}

// Runs the one launch of the process and ends in one of three ways: the keep-awake timer starts,
// launchFailed() ends the broadcast, or a waiting disconnect() gets its group back. Each way out
// after _launchInFlight is set must clear it, or disconnect() would wait for an answer that never
// comes.
void SampleHandler::launchReceiver(const ConnectableDevicePtr& device) {
  // A device that becomes ready after the end must not start a channel nobody closes. Set
  // before the look at _finished: the end looks at the two the other way round, so either
  // no launch starts or the end waits for it.
  if (receiver_launched.exchange(true)) return;
  _launchInFlight = true;
  // receiver_launched stays true here, so a later ready event cannot launch either.
  if (_finished) {
    _launchInFlight = false;
    return;
  }
  // The channel learns from these two where to fetch pictures and sound; the port is the one the
  // system gave the listening socket, so the server has to be running before the launch.
  const services::LaunchParams params = {
      {"ip", getIPAddress(true)},
      {"p", std::to_string(proxyPort())},
  };
  const auto launcher = device ? device->launcher() : nullptr;
  if (!launcher) {
    _launchInFlight = false;
    return launchFailed();
  }
  // Weak, so a launch still waiting for its answer does not keep the handler alive; both callbacks
  // do nothing once it is gone.
  std::weak_ptr<SampleHandler> weak = self();
  launcher->launchAppWithInfo(
      discovery::AppInfo::appInfoForId(receiverChannelId()), params,
      [weak](const discovery::LaunchSessionPtr& session) {
        const auto handler = weak.lock();
        if (!handler) return;
        // Stored before the check for a waiting end, because closeChannel() closes nothing without
        // a session.
        handler->_launchSession = session;
        handler->_launchInFlight = false;
        // The broadcast ended while the launch was on its way: close what it started.
        if (auto group = std::exchange(handler->_closeAfterLaunch, nullptr)) return handler->closeChannel(group);
        handler->startTimer();
      },
      [weak](const foundation::ErrorPtr&) {
        const auto handler = weak.lock();
        if (!handler) return;
        handler->_launchInFlight = false;
        // Nothing was started, so there is no channel to close and no error to show: the waiting
        // end is simply released.
        if (auto group = std::exchange(handler->_closeAfterLaunch, nullptr)) return handler->leaveGroupOnce(group);
        // The launch's own error is not shown: the reason tells the user what to do.
        handler->launchFailed();
      });
}

// Turns a failed launch into the message the user sees and finishes the broadcast with it. The
// advice depends on how the Roku was chosen: a manually connected one gets the network access
// setting, any other the hint to reinstall the channel.
void SampleHandler::launchFailed() {
  std::string reason;
  if (_dev) {
    reason = "\n\nRoku developer channel is not installed.";
  } else {
    const std::string model = _modelName.value_or("(app not started)");
    if (_manualConnected) {
      reason =
          "\n\nPlease make sure that \"Network access\" is set to \"Default\" on your Roku. You can find this "
          "setting under Settings \u25BA System \u25BA Advanced system settings \u25BA Control by mobile apps "
          "\u25BA Network access.\n\nIf the problem persists, please contact our support team and send us your "
          "Roku device model, which is:\n\n" +
          model;
    } else {
      reason =
          "\n\nRoku channel not installed\n\nPlease click 'Disconnect' and choose your Roku again to install the "
          "Pavonar Channel on your Roku.\n\nIf the Channel cannot be installed and the problem persists, please "
          "contact our support team and send us your Roku device model, which is:\n\n " +
          model;
    }
  }
  // The text travels under the failure reason key; domain and code (empty and -1) carry no detail.
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info[foundation::kLocalizedFailureReasonErrorKey] = reason;
  finishBroadcastWithError(foundation::Error::make("", -1, std::move(info)));
}

// Asks the Roku which app is active and runs `send` only if it is the receiver channel. Every
// other outcome, including no launcher or a failed query, runs `not_sent` when one is given, so a
// caller can rely on it to finish its work. `key` is kept as a bare pointer until the answer
// arrives: pass a string literal.
void SampleHandler::whenReceiverInFront(const char* key, std::function<void()> send,
                                        std::function<void()> not_sent) {
  const auto roku = std::dynamic_pointer_cast<services::RokuService>(_device ? _device->launcher() : nullptr);
  if (!roku) {
    if (not_sent) not_sent();
    return;
  }
  const std::string channel = receiverChannelId();
  roku->getActiveApp(
      [key, channel, send, not_sent](const discovery::AppInfoPtr& app) {
        // An app without an id never equals the channel, so the home screen counts as not in
        // front.
        if (app && app->id() == channel) return send();
        // The user has left the mirror for something else on the TV: a key would act there.
        const std::string front = !app             ? std::string("nothing")
                                  : app->id() ? *app->id() + " (" + app->name().value_or("") + ")"
                                              : app->name().value_or("the home screen");
        // An app with id 12 and name X is logged as "12 (X)", one without an id by its name alone.
        log::nslog("Not sending %s: %s is in front, not the receiver channel", key, log::outside(front).c_str());
        if (not_sent) not_sent();
      },
      [key, not_sent](const foundation::ErrorPtr& error) {
        log::warning("Not sending %s: the Roku did not say which channel is in front (%s)", key,
                     error ? error->localized_description().c_str() : "no answer");
        if (not_sent) not_sent();
      });
}

// Ends its own timer once the device or the session is gone, so dropDevice() need not stop it. A
// tick skipped because another app is in front leaves the timer running, and the next tick asks
// again.
void SampleHandler::keepAwakeTick() {
  const auto keys = _device ? _device->keyControl() : nullptr;
  if (!keys || !_launchSession) {
    stopTimer();
    return;
  }
  whenReceiverInFront(
      "InstantReplay",
      [keys] {
        keys->sendKeyCode(
            services::EcpKeyInstantReplay,
            [](const discovery::ResponseObject&) { log::nslog("Sending key InstantReplay to prevent screensaver: done"); },
            [](const foundation::ErrorPtr&) { log::warning("Sending key InstantReplay to prevent screensaver: failure"); });
      },
      nullptr);
}

// The delegate is removed before the device is released, so that a device still held elsewhere no
// longer reports to this handler. Dropping the session too makes a later closeChannel() leave its
// group at once.
void SampleHandler::dropDevice() {
  if (_device) _device->setDelegate(nullptr);
  _device = nullptr;
  _launchSession = nullptr;
}

// Starts the end of the receiver channel; the caller learns through `group` that it is done, not
// from the return. Off the main thread the work is only queued when this returns, and the captured
// self keeps the handler alive until then.
void SampleHandler::disconnect(const std::shared_ptr<dispatch::Group>& group) {
  stopTimer();
  // The device belongs to the main thread; the close completions come back there.
  auto close = [self = self(), group] {
    // The session is not known yet, so closing now would leave the channel open on the TV. The
    // group is parked, and whichever launch callback runs takes it over.
    if (self->_launchInFlight) {
      log::nslog("Waiting for the receiver channel's launch to answer before closing it");
      self->_closeAfterLaunch = group;
      return;
    }
    self->closeChannel(group);
  };
  if (dispatch::is_main_thread()) {
    close();
  } else {
    dispatch::dispatch_on_main(std::move(close));
  }
}

// Each path has to leave the group, even when there is nothing to close or the Roku does not
// answer, or the end of the broadcast would keep waiting.
void SampleHandler::closeChannel(const std::shared_ptr<dispatch::Group>& group) {
  const auto launcher = _device ? _device->launcher() : nullptr;
  if (!launcher || !_launchSession) {
    leaveGroupOnce(group);
    return;
  }
  auto self = this->self();
  // Launcher and session are held by the callbacks, so the close still works if dropDevice()
  // clears the members while the active app is being asked for.
  auto session = _launchSession;
  // Home only while the receiver channel is in front; the group is left once either way.
  whenReceiverInFront(
      "Home",
      [self, group, launcher, session] {
        // A failed close counts as finished too: it is not tried again.
        launcher->closeApp(
            session, [self, group](const discovery::ResponseObject&) { self->leaveGroupOnce(group); },
            [self, group](const foundation::ErrorPtr&) { self->leaveGroupOnce(group); });
      },
      [self, group] { self->leaveGroupOnce(group); });
}

// Only the control connection is given up here; the server and its open sockets are not touched.
void SampleHandler::connectableDeviceDisconnected(const ConnectableDevicePtr&, const foundation::ErrorPtr&) {
  log_callback("connectableDeviceDisconnected:withError:");
  stopTimer();
  dropDevice();
}

void SampleHandler::connectableDeviceCapabilitiesAddedRemoved(const ConnectableDevicePtr&, const CapabilityList&,
                                                              const CapabilityList&) {
  log_callback("connectableDevice:capabilitiesAdded:removed:");
}

// The broadcast is not finished with an error here, unlike after a failed launch; without a device
// the later close has nothing to do.
void SampleHandler::connectableDeviceConnectionFailedWithError(const ConnectableDevicePtr&,
                                                               const foundation::ErrorPtr&) {
  log_callback("connectableDevice:connectionFailedWithError:");
  dropDevice();
}

void SampleHandler::connectableDeviceConnectionRequired(const ConnectableDevicePtr&, const DeviceServicePtr&) {
  log_callback("connectableDeviceConnectionRequired:forService:");
}

void SampleHandler::connectableDeviceConnectionSuccess(const ConnectableDevicePtr&, const DeviceServicePtr&) {
  log_callback("connectableDeviceConnectionSuccess:forService:");
}

// Losing the service drops the whole device, as it is the only service startDevice() added.
void SampleHandler::connectableDeviceServiceDisconnectedWithError(const ConnectableDevicePtr&, const DeviceServicePtr&,
                                                                  const foundation::ErrorPtr&) {
  log_callback("connectableDevice:service:disconnectedWithError:");
  dropDevice();
}

void SampleHandler::connectableDeviceServiceDidFailConnectWithError(const ConnectableDevicePtr&,
                                                                    const DeviceServicePtr&,
                                                                    const foundation::ErrorPtr&) {
  log_callback("connectableDevice:service:didFailConnectWithError:");
  dropDevice();
}

// Pairing is only logged: no answer is given to the request, and a failed pairing drops the device
// below.
void SampleHandler::connectableDeviceServicePairingRequiredOfTypeWithData(const ConnectableDevicePtr&,
                                                                          const DeviceServicePtr&, int32_t,
                                                                          const discovery::PairingDataPtr&) {
  log_callback("connectableDevice:service:pairingRequiredOfType:withData:");
}

void SampleHandler::connectableDevicePairingSuccess(const ConnectableDevicePtr&, const DeviceServicePtr&) {
  log_callback("connectableDevicePairingSuccess:service:");
}

void SampleHandler::connectableDeviceServicePairingFailedWithError(const ConnectableDevicePtr&,
                                                                   const DeviceServicePtr&,
                                                                   const foundation::ErrorPtr&) {
  log_callback("connectableDevice:service:pairingFailedWithError:");
  dropDevice();
}

}  // namespace pavonar::broadcast

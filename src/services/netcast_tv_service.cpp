// The Netcast service's making, configuration, capabilities, model number and the look-up
// of the device's DLNA and DIAL services.
#include "services/netcast_tv_service.h"

#include "discovery/connectable_device.h"
#include "discovery/discovery_manager.h"
#include "platform/net/http_server.h"
#include "services/dlna_service.h"
#include "platform/foundation/xml_dictionary.h"

namespace pavonar::services {
namespace {

constexpr const char* kDLNAServiceClass = "DLNAService";
constexpr const char* kDIALServiceClass = "DIALService";

int32_t pairing_level() { return DiscoveryManager::sharedManager()->pairingLevel(); }

// The first service of the device at `address` whose class is `className`.
DeviceServicePtr sibling_service(const Text& address, const char* className) {
  if (!address) return nullptr;
  const auto devices = DiscoveryManager::sharedManager()->allDevices();
  const auto device = devices.find(*address);
  if (device == devices.end() || !device->second) return nullptr;
  for (const auto& service : device->second->services()) {
    if (service && std::string(service->className()) == className) return service;
  }
  return nullptr;
}

}  // namespace

const DeviceServiceClass& NetcastTVService::serviceClass() {
  static const DeviceServiceClass cls = [] {
    DeviceServiceClass c{"NetcastTVService", [] { return allocate_service<NetcastTVService>(); },
                         &NetcastTVService::discoveryParameters};
    DeviceService::registerServiceClass(c);
    return c;
  }();
  return cls;
}

nlohmann::ordered_json NetcastTVService::discoveryParameters() {
  return {{"serviceId", "Netcast TV"},
          {"ssdp",
           {{"filter", "urn:schemas-upnp-org:device:MediaRenderer:1"},
            {"requiredServices",
             {"urn:schemas-upnp-org:service:AVTransport:1", "urn:schemas-upnp-org:service:RenderingControl:1"}},
            {"userAgentToken", "UDAP/2.0"}}}};
}

std::shared_ptr<NetcastTVService> NetcastTVService::self() {
  return std::static_pointer_cast<NetcastTVService>(shared_from_this());
}

void NetcastTVService::initWithServiceConfig(const ServiceConfigPtr& config) {
  DeviceService::initWithServiceConfig(config);
}

void NetcastTVService::initWithJSONObject(const nlohmann::ordered_json& object) {
  DeviceService::initWithJSONObject(object);
  // A revived service carries its own DLNA renderer for the TV.
  dlnaService_ = DeviceService::deviceServiceWithClass(DLNAService::serviceClass(), serviceConfig());
  if (serviceDescription()) dlnaService_->setServiceDescription(serviceDescription());
}

void NetcastTVService::setServiceConfig(const ServiceConfigPtr& config) {
  if (!config || std::dynamic_pointer_cast<NetcastTVServiceConfig>(config)) {
    DeviceService::setServiceConfig(config);
    return;
  }
  DeviceService::setServiceConfig(NetcastTVServiceConfig::initWithServiceConfig(*config));
}

std::shared_ptr<NetcastTVServiceConfig> NetcastTVService::netcastConfig() const {
  return std::dynamic_pointer_cast<NetcastTVServiceConfig>(serviceConfig());
}

void NetcastTVService::setServiceDescription(const ServiceDescriptionPtr& description) {
  DeviceService::setServiceDescription(description);
  if (const auto config = serviceConfig(); config && description && !config->UUID()) {
    config->setUUID(description->UUID());
  }
  if (dlnaService_) dlnaService_->setServiceDescription(description);
}

std::string NetcastTVService::commandURL() {
  if (commandURL_.empty()) {
    const auto description = serviceDescription();
    commandURL_ = "http://" + (description ? description->address().value_or("") : std::string()) + ":8080";
  }
  return commandURL_;
}

Text NetcastTVService::modelNumber() {
  const auto description = serviceDescription();
  if (!description) return std::nullopt;
  if (!description->modelNumber()) {
    const auto dlna = dlnaService();
    const auto dlnaDescription = dlna ? dlna->serviceDescription() : nullptr;
    if (dlnaDescription && dlnaDescription->locationXML()) {
      if (const auto document = foundation::xml_to_dictionary(*dlnaDescription->locationXML())) {
        if (auto number = netcast::text_at(*document, {"root", "device", "modelNumber"})) {
          for (const char blank : {'\n', ' ', '\t'}) std::erase(*number, blank);
          description->setModelNumber(std::move(*number));
        }
      }
    }
  }
  return description->modelNumber();
}

DeviceServicePtr NetcastTVService::dlnaService() {
  if (!dlnaService_) {
    const auto description = serviceDescription();
    dlnaService_ = sibling_service(description ? description->address() : std::nullopt, kDLNAServiceClass);
  }
  return dlnaService_;
}

DeviceServicePtr NetcastTVService::dialService() {
  if (!dialService_) {
    const auto description = serviceDescription();
    dialService_ = sibling_service(description ? description->address() : std::nullopt, kDIALServiceClass);
  }
  return dialService_;
}

bool NetcastTVService::requiresPairing() const { return pairing_level() == 1; }

PairingDataPtr NetcastTVService::pairingData() const { return std::make_shared<NetcastPairingData>(); }

void NetcastTVService::updateCapabilities() {
  namespace c = capability;
  CapabilityList names;
  const CapabilityList mediaPlayer = {
      c::kMediaPlayerDisplayImage,      c::kMediaPlayerPlayVideo,           c::kMediaPlayerPlayAudio,
      c::kMediaPlayerClose,             c::kMediaPlayerMetaDataTitle,       c::kMediaPlayerMetaDataDescription,
      c::kMediaPlayerMetaDataThumbnail, c::kMediaPlayerMetaDataMimeType};
  if (pairing_level() == 1) {
    names = {c::kTextInputControlSendText, c::kTextInputControlSendEnter, c::kTextInputControlSendDelete,
             c::kTextInputControlSubscribe, c::kMouseControlConnect, c::kMouseControlDisconnect,
             c::kMouseControlClick, c::kMouseControlMove, c::kMouseControlScroll, c::kKeyControlUp,
             c::kKeyControlDown, c::kKeyControlLeft, c::kKeyControlRight, c::kKeyControlOK, c::kKeyControlBack,
             c::kKeyControlHome, c::kKeyControlSendKeyCode, c::kPowerControlOff};
    names.insert(names.end(), mediaPlayer.begin(), mediaPlayer.end());
    const CapabilityList rest = {
        c::kMediaControlPlay, c::kMediaControlPause, c::kMediaControlStop, c::kMediaControlRewind,
        c::kMediaControlFastForward, c::kMediaControlPlayState, c::kMediaControlPosition,
        c::kMediaControlDuration, c::kMediaControlSeek, c::kLauncherApp, c::kLauncherAppClose,
        c::kLauncherAppStore, c::kLauncherAppList, c::kLauncherAppState, c::kLauncherBrowser, c::kLauncherHulu,
        c::kLauncherNetflix, c::kLauncherNetflixParams, c::kLauncherYouTube, c::kLauncherYouTubeParams,
        c::kTVControlChannelUp, c::kTVControlChannelDown, c::kTVControlChannelGet, c::kTVControlChannelList,
        c::kTVControlChannelSubscribe, c::kTVControl3DGet, c::kTVControl3DSet, c::kTVControl3DSubscribe,
        c::kExternalInputControlPickerLaunch, c::kExternalInputControlPickerClose, c::kVolumeControlGet,
        c::kVolumeControlUpDown, c::kVolumeControlMuteGet, c::kVolumeControlMuteSet};
    names.insert(names.end(), rest.begin(), rest.end());
    // Only a description already set can name the model; the first run has none.
    if (modelNumber() == "4.0") names.push_back(c::kLauncherAppStoreParams);
  } else {
    names = mediaPlayer;
    const CapabilityList rest = {c::kMediaControlPlay,         c::kMediaControlPause,
                                 c::kMediaControlStop,         c::kMediaControlRewind,
                                 c::kMediaControlFastForward,  c::kMediaPlayerMetaDataTitle,
                                 c::kMediaPlayerMetaDataMimeType, c::kLauncherYouTube,
                                 c::kLauncherYouTubeParams};
    names.insert(names.end(), rest.begin(), rest.end());
  }
  setCapabilities(names);
}

NetcastTVService::~NetcastTVService() {
  if (commandQueue_) commandQueue_->cancel_all();
  stopObservingApplicationState();
  if (subscriptionServer_) subscriptionServer_->stop();
  if (serviceReachability_) serviceReachability_->stop();
}

}  // namespace pavonar::services

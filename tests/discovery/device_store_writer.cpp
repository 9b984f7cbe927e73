// The other process of the store's crash test: keeps changing one device in the store file
// it is given, as fast as the store takes the changes, until it is killed. Each state is
// self-consistent (lastSeenOnWifi names lastConnected), so a torn file would show.
#include <cstdio>
#include <string>

#include "discovery/connectable_device.h"
#include "discovery/default_connectable_device_store.h"

using namespace pavonar::discovery;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: device_store_writer FILE\n");
    return 64;
  }
  auto store = DefaultConnectableDeviceStore::make({.file = argv[1]});
  // One device across restarts of the writer.
  auto device = ConnectableDevice::initWithJSONObject({{"id", "written-device"}});
  // Enough services that a write takes several blocks on disk.
  for (int i = 0; i < 40; ++i) {
    auto description = std::make_shared<ServiceDescription>();
    description->setServiceId("Service" + std::to_string(i));
    description->setUUID("uuid-" + std::to_string(i));
    description->setFriendlyName("A television with a rather long friendly name, number " + std::to_string(i));
    auto config = ServiceConfig::initWithServiceDescription(*description);
    auto service = DeviceService::deviceServiceWithClass(DeviceService::deviceServiceClass(), config);
    service->setServiceDescription(description);
    device->addService(service);
  }
  for (double state = 1;; ++state) {
    device->setLastConnected(state);
    device->setLastSeenOnWifi("state-" + std::to_string(static_cast<long long>(state)));
    store->addDevice(device);
    if (state == 1) std::printf("writing\n"), std::fflush(stdout);
  }
}

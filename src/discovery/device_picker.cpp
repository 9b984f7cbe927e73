#include "discovery/device_picker.h"

#include <algorithm>
#include <utility>

#include "discovery/discovery_manager.h"
#include "platform/foundation/text_case.h"

namespace pavonar::discovery {
namespace {

std::shared_ptr<DevicePickerPresenter>& presenter_slot() {
  static std::shared_ptr<DevicePickerPresenter> presenter;
  return presenter;
}

std::string address_of(const ConnectableDevice& device) {
  auto description = device.serviceDescription();
  return description && description->address() ? *description->address() : std::string();
}

bool same_address(const ConnectableDevicePtr& a, const ConnectableDevicePtr& b) {
  auto da = a ? a->serviceDescription() : nullptr;
  auto db = b ? b->serviceDescription() : nullptr;
  return da && db && da->address() == db->address();
}

}  // namespace

DevicePicker::DevicePicker() : sortQueue_(dispatch::make_serial_queue(kDevicePickerSortQueueLabel)) {}

DevicePickerPtr DevicePicker::make() { return DevicePickerPtr(new DevicePicker()); }

void DevicePicker::setPresenter(std::shared_ptr<DevicePickerPresenter> presenter) {
  presenter_slot() = std::move(presenter);
}

std::shared_ptr<DevicePickerPresenter> DevicePicker::presenter() { return presenter_slot(); }

std::string DevicePicker::nameForDevice(const ConnectableDevice& device) {
  auto description = device.serviceDescription();
  if (description) {
    if (auto name = description->friendlyName(); name && !name->empty()) return *name;
    if (auto address = description->address(); address && !address->empty()) return *address;
  }
  return kUnnamedDevice;
}

void DevicePicker::sortNow() {
  std::vector<ConnectableDevicePtr> values;
  {
    std::lock_guard lock(devicesMutex_);
    for (auto& [address, device] : devices_) values.push_back(device);
  }
  std::vector<std::pair<std::string, ConnectableDevicePtr>> keyed;
  for (auto& device : values) keyed.emplace_back(foundation::lowercased(nameForDevice(*device)), device);
  std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<ConnectableDevicePtr> sorted;
  for (auto& [name, device] : keyed) sorted.push_back(device);
  std::lock_guard lock(generatedDeviceListMutex_);
  generatedDeviceList_ = std::move(sorted);
}

void DevicePicker::sortDevices(bool then_reload) {
  std::weak_ptr<DevicePicker> weak = weak_from_this();
  sortQueue_->async([weak, then_reload] {
    auto self = weak.lock();
    if (!self) return;
    self->sortNow();
    if (then_reload) self->reloadTableOnMain();
  });
}

void DevicePicker::sortDevicesAndWait() {
  auto self = shared_from_this();
  sortQueue_->sync([self] { self->sortNow(); });
}

void DevicePicker::reloadTableOnMain() {
  std::weak_ptr<DevicePicker> weak = weak_from_this();
  dispatch::dispatch_on_main([weak] {
    auto self = weak.lock();
    if (!self || self->form_ != Form::table) return;
    if (auto p = presenter()) p->reloadTable();
  });
}

std::vector<ConnectableDevicePtr> DevicePicker::generatedDeviceList() const {
  std::lock_guard lock(generatedDeviceListMutex_);
  return generatedDeviceList_;
}

void DevicePicker::showPicker(const std::shared_ptr<void>& sender) {
  (void)sender;
  sortDevicesAndWait();
  showServiceLabel_ = DiscoveryManager::sharedManager()->capabilityFilters().empty();
  auto p = presenter();
  if (!p || !p->presentTable(shared_from_this(), kDevicePickerTitle, kDevicePickerCancel, shouldAnimatePicker_)) {
    cleanupViews();
    return;
  }
  form_ = Form::table;
}

void DevicePicker::showActionSheet(const std::shared_ptr<void>& sender) {
  (void)sender;
  actionSheetDeviceList_ = generatedDeviceList();
  std::vector<std::string> buttons;
  // A device without a friendly name is still named on its button.
  for (auto& device : actionSheetDeviceList_) {
    auto name = device->friendlyName();
    buttons.push_back(name && !name->empty() ? *name : nameForDevice(*device));
  }
  auto p = presenter();
  if (!p || !p->presentActionSheet(shared_from_this(), kDevicePickerTitle, buttons, kDevicePickerCancel,
                                   shouldAnimatePicker_)) {
    cleanupViews();
    return;
  }
  form_ = Form::action_sheet;
}

void DevicePicker::dismissPicker(const std::shared_ptr<void>& sender) {
  (void)sender;
  auto self = shared_from_this();
  if (form_ != Form::hidden)
    if (auto p = presenter()) p->dismiss(form_ == Form::action_sheet ? true : shouldAnimatePicker_);
  cleanupViews();
  notifyOnMain([](DevicePickerDelegate& d, const DevicePickerPtr& picker) {
    d.devicePickerDidCancelWithError(picker, nullptr);
  });
}

void DevicePicker::cleanupViews() {
  form_ = Form::hidden;
  actionSheetDeviceList_.clear();
}

void DevicePicker::presenterDidClose() {
  cleanupViews();
  notifyOnMain([](DevicePickerDelegate& d, const DevicePickerPtr& picker) {
    d.devicePickerDidCancelWithError(picker, nullptr);
  });
}

void DevicePicker::notifyOnMain(std::function<void(DevicePickerDelegate&, const DevicePickerPtr&)> call) {
  auto self = shared_from_this();
  dispatch::dispatch_on_main([self, call = std::move(call)] {
    if (auto d = self->delegate()) call(*d, self);
  });
}

void DevicePicker::discoveryManagerDidFindDevice(const DiscoveryManagerPtr&,
                                                 const ConnectableDevicePtr& device) {
  if (!device) return;
  {
    std::lock_guard lock(devicesMutex_);
    devices_[address_of(*device)] = device;
  }
  sortDevices(true);
}

void DevicePicker::discoveryManagerDidLoseDevice(const DiscoveryManagerPtr&,
                                                 const ConnectableDevicePtr& device) {
  if (!device) return;
  {
    std::lock_guard lock(devicesMutex_);
    devices_.erase(address_of(*device));
  }
  sortDevices(true);
}

void DevicePicker::discoveryManagerDidUpdateDevice(const DiscoveryManagerPtr&,
                                                   const ConnectableDevicePtr&) {
  reloadTableOnMain();
}

void DevicePicker::setCurrentDevice(const ConnectableDevicePtr& device) {
  currentDevice_ = device;
  if (form_ == Form::table)
    if (auto p = presenter()) p->reloadTable();
}

int DevicePicker::tableNumberOfRows() const {
  std::lock_guard lock(generatedDeviceListMutex_);
  return int(generatedDeviceList_.size());
}

DevicePickerRow DevicePicker::tableRow(int row) const {
  auto list = generatedDeviceList();
  if (row < 0 || size_t(row) >= list.size()) return {};
  const auto& device = list[size_t(row)];
  DevicePickerRow result;
  result.text = nameForDevice(*device);
  if (showServiceLabel_) result.detail = device->connectedServiceNames();
  result.checked = same_address(currentDevice(), device);
  return result;
}

void DevicePicker::tableDidSelectRow(int row) {
  auto list = generatedDeviceList();
  if (row < 0 || size_t(row) >= list.size()) return;
  auto device = list[size_t(row)];
  if (same_address(currentDevice(), device)) return;
  notifyOnMain([device](DevicePickerDelegate& d, const DevicePickerPtr& picker) {
    d.devicePickerDidSelectDevice(picker, device);
  });
  dismissPicker(nullptr);
}

void DevicePicker::actionSheetClickedButtonAtIndex(int index) {
  if (index < 0 || size_t(index) >= actionSheetDeviceList_.size()) return;
  auto device = actionSheetDeviceList_[size_t(index)];
  auto list = generatedDeviceList();
  bool still_there = std::find(list.begin(), list.end(), device) != list.end();
  // The sheet has gone with the click.
  cleanupViews();
  if (!still_there) return;
  notifyOnMain([device](DevicePickerDelegate& d, const DevicePickerPtr& picker) {
    d.devicePickerDidSelectDevice(picker, device);
  });
}

void DevicePicker::actionSheetCancel() { dismissPicker(nullptr); }

}  // namespace pavonar::discovery

#pragma once
// The device layer's ready-made chooser: the compatible devices, sorted by name, shown as a
// table or an action sheet (through the installed presenter), from which the user picks
// one; the choice goes to the delegate. The discovery manager makes it on first use of its
// devicePicker accessor and feeds it its device events.
//
// Sorting runs on the serial queue "Tellmark Device Picker Sort"; everything else on the
// main thread. The device map and the sorted list each have their own lock. Delegate calls
// are posted to the main queue, and read the delegate again there.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/connectable_device.h"
#include "discovery/device_picker_presenter.h"
#include "discovery/discovery_manager.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"

namespace pavonar::discovery {

class DevicePicker;
using DevicePickerPtr = std::shared_ptr<DevicePicker>;

// Both optional.
class DevicePickerDelegate {
 public:
  virtual ~DevicePickerDelegate() = default;
  virtual void devicePickerDidSelectDevice(const DevicePickerPtr& picker, const ConnectableDevicePtr& device) {
    (void)picker, (void)device;
  }
  // Sent whenever the picker closes, also after a choice; the error is always none.
  virtual void devicePickerDidCancelWithError(const DevicePickerPtr& picker, const foundation::ErrorPtr& error) {
    (void)picker, (void)error;
  }
};

inline constexpr const char* kDevicePickerTitle = "Pick a device";
inline constexpr const char* kDevicePickerCancel = "Cancel";
inline constexpr const char* kUnnamedDevice = "Unnamed device";
inline constexpr const char* kDevicePickerSortQueueLabel = "Tellmark Device Picker Sort";

class DevicePicker : public DiscoveryManagerDelegate, public std::enable_shared_from_this<DevicePicker> {
 public:
  // init: an empty picker, animated, not rotating.
  static DevicePickerPtr make();

  // The presenter every picker shows itself through (installed once by the app).
  static void setPresenter(std::shared_ptr<DevicePickerPresenter> presenter);
  static std::shared_ptr<DevicePickerPresenter> presenter();

  // `sender` is whatever invoked it; the desktop presenters show the forms over the window.
  void showPicker(const std::shared_ptr<void>& sender);
  void showActionSheet(const std::shared_ptr<void>& sender);
  void dismissPicker(const std::shared_ptr<void>& sender);

  // The manager's events.
  void discoveryManagerDidFindDevice(const DiscoveryManagerPtr& manager, const ConnectableDevicePtr& device) override;
  void discoveryManagerDidLoseDevice(const DiscoveryManagerPtr& manager, const ConnectableDevicePtr& device) override;
  void discoveryManagerDidUpdateDevice(const DiscoveryManagerPtr& manager, const ConnectableDevicePtr& device) override;

  std::shared_ptr<DevicePickerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<DevicePickerDelegate> delegate) { delegate_ = std::move(delegate); }
  bool shouldAnimatePicker() const { return shouldAnimatePicker_; }
  void setShouldAnimatePicker(bool animate) { shouldAnimatePicker_ = animate; }
  bool shouldAutoRotate() const { return shouldAutoRotate_; }
  void setShouldAutoRotate(bool rotate) { shouldAutoRotate_ = rotate; }
  ConnectableDevicePtr currentDevice() const { return currentDevice_.lock(); }
  // Marks the device's row with a check mark; the table, when shown, is loaded again.
  void setCurrentDevice(const ConnectableDevicePtr& device);

  // The table form's operations (one section).
  int tableNumberOfRows() const;
  DevicePickerRow tableRow(int row) const;
  void tableDidSelectRow(int row);
  // The action sheet's: a button by its index among the devices; the cancel button.
  void actionSheetClickedButtonAtIndex(int index);
  void actionSheetCancel();
  // A form closed by the user without a choice (the popover's outside click).
  void presenterDidClose();

  // The devices in display order, and the name shown for a device.
  std::vector<ConnectableDevicePtr> generatedDeviceList() const;
  static std::string nameForDevice(const ConnectableDevice& device);
  bool isShown() const { return form_ != Form::hidden; }
  bool showsServiceLabel() const { return showServiceLabel_; }

  // Runs the sort now on the sort queue and waits for it (for showing, and for tests).
  void sortDevicesAndWait();

 private:
  enum class Form { hidden, table, action_sheet };

  DevicePicker();
  void sortDevices(bool then_reload);
  void sortNow();
  void reloadTableOnMain();
  void cleanupViews();
  void notifyOnMain(std::function<void(DevicePickerDelegate&, const DevicePickerPtr&)> call);

  mutable std::mutex generatedDeviceListMutex_;
  std::vector<ConnectableDevicePtr> generatedDeviceList_;
  std::vector<ConnectableDevicePtr> actionSheetDeviceList_;
  mutable std::mutex devicesMutex_;
  std::map<std::string, ConnectableDevicePtr> devices_;
  dispatch::QueuePtr sortQueue_;
  Form form_ = Form::hidden;
  bool showServiceLabel_ = false;
  bool shouldAnimatePicker_ = true;
  bool shouldAutoRotate_ = false;
  std::weak_ptr<DevicePickerDelegate> delegate_;
  std::weak_ptr<ConnectableDevice> currentDevice_;
};

}  // namespace pavonar::discovery

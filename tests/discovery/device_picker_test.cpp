#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/device_picker.h"
#include "discovery/discovery_manager.h"
#include "discovery/service_description.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

using test::run_on_main;
using test::wait_until;

ConnectableDevicePtr device(std::optional<std::string> name, std::optional<std::string> address) {
  auto description = ServiceDescription::descriptionWithAddress(address, std::string("uuid:") + address.value_or("none"));
  description->setFriendlyName(std::move(name));
  return ConnectableDevice::connectableDeviceWithDescription(description);
}

// A list that the main loop's thread writes and the test reads.
struct Log {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Records what the picker asks of its presenter.
struct FakePresenter : DevicePickerPresenter {
  Log calls;
  std::vector<std::string> sheet_buttons;
  bool presentTable(const DevicePickerPtr&, const std::string& title, const std::string& cancel, bool) override {
    calls.add("table " + title + " / " + cancel);
    return true;
  }
  bool presentActionSheet(const DevicePickerPtr&, const std::string& title, const std::vector<std::string>& buttons,
                          const std::string& cancel, bool) override {
    sheet_buttons = buttons;
    calls.add("sheet " + title + " / " + cancel);
    return true;
  }
  void reloadTable() override { calls.add("reload"); }
  void dismiss(bool) override { calls.add("dismiss"); }
};

struct RecordingDelegate : DevicePickerDelegate {
  Log events;
  std::thread::id thread;
  void devicePickerDidSelectDevice(const DevicePickerPtr&, const ConnectableDevicePtr& d) override {
    thread = std::this_thread::get_id();
    events.add("select " + DevicePicker::nameForDevice(*d));
  }
  void devicePickerDidCancelWithError(const DevicePickerPtr&, const foundation::ErrorPtr& error) override {
    events.add(error ? "cancel with error" : "cancel");
  }
};

class DevicePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter = std::make_shared<FakePresenter>();
    DevicePicker::setPresenter(presenter);
    picker = DevicePicker::make();
    delegate = std::make_shared<RecordingDelegate>();
    picker->setDelegate(delegate);
  }
  void TearDown() override { DevicePicker::setPresenter(nullptr); }

  void find(const ConnectableDevicePtr& d) { picker->discoveryManagerDidFindDevice(nullptr, d); }
  std::vector<std::string> names() {
    picker->sortDevicesAndWait();
    std::vector<std::string> result;
    for (auto& d : picker->generatedDeviceList()) result.push_back(DevicePicker::nameForDevice(*d));
    return result;
  }

  std::shared_ptr<FakePresenter> presenter;
  DevicePickerPtr picker;
  std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(DevicePickerTest, ListsDevicesByNameWhateverTheCaseWithAddressOrPlaceholderForTheNameless) {
  find(device("b", "10.0.0.2"));
  find(device("A", "10.0.0.1"));
  find(device("c", "10.0.0.3"));
  find(device("Émile", "10.0.0.9"));
  find(device(std::nullopt, "10.0.0.7"));
  find(device("", std::nullopt));
  EXPECT_EQ(names(), (std::vector<std::string>{"10.0.0.7", "A", "b", "c", "Unnamed device", "Émile"}));

  // One entry per address: found again replaces, lost removes.
  find(device("B", "10.0.0.2"));
  picker->discoveryManagerDidLoseDevice(nullptr, device("whatever", "10.0.0.3"));
  EXPECT_EQ(names(), (std::vector<std::string>{"10.0.0.7", "A", "B", "Unnamed device", "Émile"}));
}

TEST_F(DevicePickerTest, ChoosingARowSendsTheSelectionThenTheCancelOnTheMainQueue) {
  find(device("Kitchen", "10.0.0.2"));
  find(device("Living Room", "10.0.0.1"));
  run_on_main([&] {
    picker->showPicker(nullptr);
    EXPECT_TRUE(picker->isShown());
    EXPECT_EQ(picker->tableNumberOfRows(), 2);
    EXPECT_EQ(picker->tableRow(1).text, "Living Room");
    picker->tableDidSelectRow(1);
    EXPECT_TRUE(delegate->events.get().empty());  // posted, not called
  });
  ASSERT_TRUE(wait_until([&] { return delegate->events.get().size() == 2; }));
  EXPECT_EQ(delegate->events.get(), (std::vector<std::string>{"select Living Room", "cancel"}));
  EXPECT_NE(delegate->thread, std::this_thread::get_id());  // the main loop's thread in these tests
  EXPECT_EQ(presenter->calls.get(), (std::vector<std::string>{"table Pick a device / Cancel", "dismiss"}));
  EXPECT_FALSE(picker->isShown());
}

TEST_F(DevicePickerTest, TheCurrentDevicesRowIsCheckedAndChoosingItChangesNothing) {
  find(device("Kitchen", "10.0.0.2"));
  find(device("Living Room", "10.0.0.1"));
  auto current = device("Another object, same address", "10.0.0.1");  // held weakly by the picker
  run_on_main([&] {
    picker->showPicker(nullptr);
    picker->setCurrentDevice(current);
    EXPECT_TRUE(picker->tableRow(1).checked);
    EXPECT_FALSE(picker->tableRow(0).checked);
    picker->tableDidSelectRow(1);
    picker->tableDidSelectRow(7);  // beyond the list
  });
  run_on_main([] {});
  EXPECT_TRUE(delegate->events.get().empty());
  EXPECT_TRUE(picker->isShown());
  EXPECT_EQ(presenter->calls.get().back(), "reload");
}

TEST_F(DevicePickerTest, ADeviceLostWhileTheSheetIsOpenCannotBeChosenFromIt) {
  auto kitchen = device("Kitchen", "10.0.0.2");
  find(kitchen);
  find(device(std::nullopt, "10.0.0.1"));
  picker->sortDevicesAndWait();
  run_on_main([&] { picker->showActionSheet(nullptr); });
  EXPECT_EQ(presenter->sheet_buttons, (std::vector<std::string>{"10.0.0.1", "Kitchen"}));
  picker->discoveryManagerDidLoseDevice(nullptr, kitchen);
  picker->sortDevicesAndWait();
  run_on_main([&] { picker->actionSheetClickedButtonAtIndex(1); });
  run_on_main([] {});
  EXPECT_TRUE(delegate->events.get().empty());
  EXPECT_FALSE(picker->isShown());

  // The cancel button closes it with the cancel notice.
  run_on_main([&] {
    picker->showActionSheet(nullptr);
    picker->actionSheetCancel();
  });
  ASSERT_TRUE(wait_until([&] { return delegate->events.get() == std::vector<std::string>{"cancel"}; }));
}

TEST_F(DevicePickerTest, ManagerEventsReloadTheTableOnlyWhileItIsShown) {
  find(device("Kitchen", "10.0.0.2"));
  picker->sortDevicesAndWait();  // the find's own sort has run and posted its reload
  run_on_main([] {});
  EXPECT_TRUE(presenter->calls.get().empty());
  run_on_main([&] { picker->showPicker(nullptr); });
  find(device("Den", "10.0.0.3"));
  ASSERT_TRUE(wait_until([&] { return presenter->calls.get().size() == 2; }));
  EXPECT_EQ(presenter->calls.get().back(), "reload");
  EXPECT_EQ(picker->tableRow(0).text, "Den");
}

}  // namespace
}  // namespace pavonar::discovery

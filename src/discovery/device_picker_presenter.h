#pragma once
// How a device picker shows itself: a presenter that the user-interface layer provides and
// the app installs (DevicePicker::setPresenter). Without one (the broadcast program) a
// picker shows nothing. The presenter asks the picker for its rows and reports the user's
// choices back to it; all calls run on the main thread.

#include <memory>
#include <string>
#include <vector>

namespace pavonar::discovery {

class DevicePicker;

// One row of the table form.
struct DevicePickerRow {
  std::string text;
  std::string detail;  // empty when the service names are not shown
  bool checked = false;
};

class DevicePickerPresenter {
 public:
  virtual ~DevicePickerPresenter() = default;
  // The table form: `title`, a `cancelTitle` button that runs the picker's dismissPicker, a
  // busy sign, and one row per DevicePicker::tableRow. False when nothing could be shown.
  virtual bool presentTable(const std::shared_ptr<DevicePicker>& picker, const std::string& title,
                            const std::string& cancelTitle, bool animated) = 0;
  // The action-sheet form: one button per title, then the cancel button.
  virtual bool presentActionSheet(const std::shared_ptr<DevicePicker>& picker, const std::string& title,
                                  const std::vector<std::string>& buttons, const std::string& cancelTitle,
                                  bool animated) = 0;
  // The rows changed; a presenter showing the table asks for them again.
  virtual void reloadTable() = 0;
  // Takes down whatever form is shown.
  virtual void dismiss(bool animated) = 0;
};

}  // namespace pavonar::discovery

#pragma once
// The broadcast picker's screen: the chosen Roku's name (one line, elided at its end, whole
// in its tooltip and for screen readers), a line while that Roku is not answering on the
// network, the picker (start or stop the broadcast, and how it goes), and the way to the
// settings. A press on the picker's button asks for a review a second later and then does
// what the picker's button does.

#include <memory>
#include <string>

#include "platform/ui/broadcast_picker_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pavonar::app {

class ViewController;

class PickerView : public ui::View {
 public:
  PickerView();

  void initialize(const std::shared_ptr<ViewController>& controller, const std::string& friendlyName);
  void buttonPressed();
  // Discovery lost the chosen Roku (false) or found it again (true).
  void setDeviceAnswering(bool answering);
  bool deviceAnswering() const { return deviceAnswering_; }
  void layoutSubviews() override;

  std::weak_ptr<ViewController> viewController;
  std::shared_ptr<ui::BroadcastPickerView> systemBroadcastPickerView;
  ui::BroadcastPickerView::Action originalAction;

  ui::LabelPtr friendlyNameLabel;
  QLabel* deviceStateLabel;
  QWidget* pickerView;
  QPushButton* settingsButton;
  QLabel* settingsLabel;
  QLabel* settingsSubLabel;

 private:
  QVBoxLayout* pickerLayout_;
  bool deviceAnswering_ = true;
};

}  // namespace pavonar::app

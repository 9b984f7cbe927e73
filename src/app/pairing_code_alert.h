#pragma once
// The desktop's code-entry alert for devices that pair with a code the TV shows: an alert
// view with one text field for digits, "Cancel" and "OK". The app installs it at launch
// (services::PairingAlertPresenter::setShared).

#include <memory>

#include "platform/ui/alert_view.h"
#include "services/pairing_alert_presenter.h"

namespace pavonar::app {

class PairingCodeAlertPresenter : public services::PairingAlertPresenter {
 public:
  std::shared_ptr<services::PairingAlert> present(const services::PairingAlertTexts& texts, int keyLength,
                                                  Answer answer) override;
};

}  // namespace pavonar::app

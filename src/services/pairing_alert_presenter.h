#pragma once
// How a service's code-entry alert shows itself: a presenter that the user-interface layer
// provides and the app installs (PairingAlertPresenter::setShared). Without one (the
// broadcast program, tests) nothing is shown, and the code reaches the service through its
// pairWithData, as a device delegate that handles the pairing request passes it on.
// All calls run on the main thread.

#include <functional>
#include <memory>
#include <string>

namespace pavonar::services {

struct PairingAlertTexts {
  std::string title;
  std::string message;
  std::string cancel;  // button index 0
  std::string ok;      // button index 1
};

class PairingAlert {
 public:
  virtual ~PairingAlert() = default;
  // Takes the alert away without an answer.
  virtual void dismiss() = 0;
};

class PairingAlertPresenter {
 public:
  // Called once, as the alert goes, with the tapped button's index and the field's text.
  using Answer = std::function<void(long buttonIndex, const std::string& text)>;

  virtual ~PairingAlertPresenter() = default;
  // Shows an alert with one text field for digits (`keyLength` of them are expected) and
  // the two buttons; none when nothing could be shown.
  virtual std::shared_ptr<PairingAlert> present(const PairingAlertTexts& texts, int keyLength, Answer answer) = 0;

  static void setShared(std::shared_ptr<PairingAlertPresenter> presenter);
  static std::shared_ptr<PairingAlertPresenter> shared();
};

}  // namespace pavonar::services

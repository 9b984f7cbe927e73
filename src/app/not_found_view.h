#pragma once
// Shown while no device has been found: says so, and offers the QR-code connection.

#include "platform/ui/view.h"

class QLabel;
class QPushButton;

namespace pavonar::app {

class NotFoundView : public ui::View {
 public:
  NotFoundView();
  void initialize() {}
  // Posts "connect".
  void connectClicked();

  QLabel* messageLabel;
  QPushButton* connectButton;
};

}  // namespace pavonar::app

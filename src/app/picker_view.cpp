#include "app/picker_view.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/view_controller.h"
#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/image.h"

namespace pavonar::app {
namespace {

constexpr const char* kNotAnsweringText = "Not answering on the network. The broadcast goes on until you stop it.";

}  // namespace

PickerView::PickerView() : ui::View(new QWidget) {
  widget()->setObjectName("PickerView");
  auto* layout = new QVBoxLayout(widget());
  friendlyNameLabel = std::make_shared<ui::Label>();
  friendlyNameLabel->widget()->setObjectName("friendlyNameLabel");
  friendlyNameLabel->set_text_alignment(ui::TextAlignment::center);
  add_subview(friendlyNameLabel);
  deviceStateLabel = new QLabel(kNotAnsweringText);
  deviceStateLabel->setObjectName("deviceStateLabel");
  deviceStateLabel->setTextFormat(Qt::PlainText);
  deviceStateLabel->setWordWrap(true);
  deviceStateLabel->setAlignment(Qt::AlignCenter);
  deviceStateLabel->setAccessibleName(kNotAnsweringText);
  deviceStateLabel->hide();
  pickerView = new QWidget;
  pickerView->setObjectName("pickerArea");
  pickerLayout_ = new QVBoxLayout(pickerView);
  pickerLayout_->setContentsMargins(0, 0, 0, 0);
  settingsButton = new QPushButton;
  settingsButton->setObjectName("pickerSettingsButton");
  // The gear picture with the two labels under it; a screen reader and the tooltip read the
  // words the labels show.
  if (auto gear = ui::Image::named("settings")) settingsButton->setIcon(QIcon(gear->pixmap()));
  settingsButton->setIconSize(QSize(32, 32));
  settingsButton->setFlat(true);
  settingsLabel = new QLabel;
  settingsLabel->setTextFormat(Qt::PlainText);
  settingsSubLabel = new QLabel;
  settingsSubLabel->setTextFormat(Qt::PlainText);
  layout->addStretch(1);
  layout->addWidget(friendlyNameLabel->widget());
  layout->addWidget(deviceStateLabel);
  layout->addWidget(pickerView);
  layout->addStretch(1);
  layout->addWidget(settingsButton, 0, Qt::AlignHCenter);
  layout->addWidget(settingsLabel, 0, Qt::AlignHCenter);
  layout->addWidget(settingsSubLabel, 0, Qt::AlignHCenter);
  QObject::connect(settingsButton, &QPushButton::clicked, [this] {
    if (auto controller = viewController.lock()) controller->settingsClicked(nullptr);
  });
  layoutSubviews();
}

void PickerView::initialize(const std::shared_ptr<ViewController>& controller, const std::string& friendlyName) {
  systemBroadcastPickerView = ui::BroadcastPickerView::make(controller->broadcastLauncher());
  // "Send sound" of the settings, which the broadcast also reads as it goes.
  systemBroadcastPickerView->set_sound_wanted([suite = std::shared_ptr<foundation::UserDefaults>()]() mutable {
    if (!suite) suite = foundation::UserDefaults::suite(common::kSuiteName);
    return suite->bool_for_key(common::kAudio);
  });
  std::weak_ptr<ViewController> weakController = controller;
  systemBroadcastPickerView->set_on_end([weakController] {
    if (auto controller = weakController.lock()) controller->broadcastEnded();
  });
  originalAction = systemBroadcastPickerView->action();
  std::weak_ptr<Responder> weak = weak_from_this();
  systemBroadcastPickerView->set_action([weak] {
    if (auto self = std::static_pointer_cast<PickerView>(weak.lock())) self->buttonPressed();
  });
  add_subview(systemBroadcastPickerView);
  pickerLayout_->addWidget(systemBroadcastPickerView->widget());

  viewController = controller;
  // Elided to the label's width; whole (as much as a label keeps) in the tooltip and for
  // screen readers.
  friendlyNameLabel->set_text(friendlyName);
  friendlyNameLabel->widget()->setToolTip(QString::fromStdString(friendlyNameLabel->text()));
}

void PickerView::buttonPressed() {
  std::weak_ptr<ViewController> weak = viewController;
  dispatch::main_queue()->after(std::chrono::seconds(1), [weak] {
    if (auto controller = weak.lock()) controller->requestReview();
  });
  if (originalAction) originalAction();
}

void PickerView::setDeviceAnswering(bool answering) {
  deviceAnswering_ = answering;
  deviceStateLabel->setVisible(!answering);
}

void PickerView::layoutSubviews() {
  settingsLabel->setText("Settings");
  settingsSubLabel->setText("and Support");
  settingsButton->setAccessibleName("Settings and Support");
  settingsButton->setToolTip("Settings and Support");
}

}  // namespace pavonar::app

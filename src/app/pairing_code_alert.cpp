#include "app/pairing_code_alert.h"

namespace pavonar::app {
namespace {

// One shown alert: it hears the tap, reads the field and answers once.
class PairingCodeAlert : public services::PairingAlert,
                         public ui::AlertViewDelegate,
                         public std::enable_shared_from_this<PairingCodeAlert> {
 public:
  explicit PairingCodeAlert(services::PairingAlertPresenter::Answer answer) : answer_(std::move(answer)) {}

  void show(const services::PairingAlertTexts& texts) {
    view_ = ui::AlertView::make(texts.title, texts.message, weak_from_this(), texts.cancel, {texts.ok});
    view_->set_alert_view_style(ui::AlertViewStyle::plain_text_input);
    view_->set_keyboard_type(ui::KeyboardType::number_pad);
    // The alert holds its delegate weakly; the view keeps this object while shown.
    self_ = shared_from_this();
    view_->show();
  }

  void alertViewClickedButtonAtIndex(const std::shared_ptr<ui::AlertView>& alertView, long buttonIndex) override {
    auto answer = std::move(answer_);
    answer_ = nullptr;
    const std::string text = alertView->text_field_text();
    self_.reset();
    if (answer) answer(buttonIndex, text);
  }

  void dismiss() override {
    answer_ = nullptr;
    if (view_) view_->dismiss_with_clicked_button_index(0, true);
    self_.reset();
  }

 private:
  services::PairingAlertPresenter::Answer answer_;
  ui::AlertViewPtr view_;
  std::shared_ptr<PairingCodeAlert> self_;
};

}  // namespace

std::shared_ptr<services::PairingAlert> PairingCodeAlertPresenter::present(const services::PairingAlertTexts& texts,
                                                                          int, Answer answer) {
  auto alert = std::make_shared<PairingCodeAlert>(std::move(answer));
  alert->show(texts);
  return alert;
}

}  // namespace pavonar::app

/*
 * Tells the user through an alert that an address was not opened, and reports back once the
 * alert's button is pressed. show_url_not_opened builds the message and an alert delegate that
 * owns itself until the press; without a key window it logs and posts `closed` instead.
 */
#include "platform/ui/url_not_opened_alert.h"

#include "platform/dispatch/queue.h"
#include "platform/log/log.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/window.h"

namespace pavonar::ui {
namespace {

// Runs `closed` when the alert's button is pressed; the alert holds it weakly, so it keeps
// itself alive until then.
class ClosedAnswer final : public AlertViewDelegate {
 public:
  explicit ClosedAnswer(std::function<void()> closed) : closed_(std::move(closed)) {}
  void alertViewClickedButtonAtIndex(const std::shared_ptr<AlertView>&, long) override {
    // Taking the self-reference out ends the ownership cycle, while the local keeps this object
    // alive until `closed_` has returned.
    auto keep = std::move(self_);
    if (closed_) closed_();
  }
  std::shared_ptr<ClosedAnswer> self_;

 private:
  std::function<void()> closed_;
};

}  // namespace

std::string url_not_opened_message(const std::string& url) {
  if (url.empty()) return "This link has no address, so nothing has opened.";
  return "No program on this computer took this address, so nothing has opened. The address is:\n\n" + url;
}

std::shared_ptr<AlertView> show_url_not_opened(const std::string& url, std::function<void()> closed) {
  if (!Window::key_window()) {
    log::warning("No window to say that nothing opened \"%s\"", url.c_str());
    dispatch::dispatch_on_main(std::move(closed));
    return nullptr;
  }
  auto answer = std::make_shared<ClosedAnswer>(std::move(closed));
  // Without this the delegate would die when this function returns, and the press would find
  // nobody.
  answer->self_ = answer;
  auto alert = AlertView::make(kUrlNotOpenedTitle, url_not_opened_message(url), answer, "OK");
  alert->show();
  return alert;
}

}  // namespace pavonar::ui

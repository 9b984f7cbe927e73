#include "platform/ui/store_review.h"

#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace pavonar::ui {
namespace {

bool& asked_this_run() {
  static bool asked = false;
  return asked;
}

// Answers the alert; the alert holds it weakly, so it keeps itself alive through the alert's
// buttons until one is tapped.
class ReviewAnswer final : public AlertViewDelegate {
 public:
  explicit ReviewAnswer(std::string page) : page_(std::move(page)) {}
  void alertViewClickedButtonAtIndex(const std::shared_ptr<AlertView>& alert, long index) override {
    if (index != alert->cancel_button_index() && Application::exists()) Application::shared().open_url(page_);
    self_.reset();
  }
  std::shared_ptr<ReviewAnswer> self_;

 private:
  std::string page_;
};

}  // namespace

std::shared_ptr<AlertView> request_review(const std::string& app_name, const std::string& review_page) {
  if (asked_this_run() || review_page.empty() || !Window::key_window()) return nullptr;
  asked_this_run() = true;
  auto answer = std::make_shared<ReviewAnswer>(review_page);
  answer->self_ = answer;
  auto alert = AlertView::make("Enjoying " + app_name + "?",
                               "A short review in the store helps others find the app.", answer,
                               "Not Now", {"Write a Review"});
  alert->show();
  return alert;
}

void reset_review_requests_for_testing() { asked_this_run() = false; }

}  // namespace pavonar::ui

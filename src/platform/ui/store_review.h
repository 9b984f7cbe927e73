#pragma once
// The store's review request on the desktop: a small alert over the key window that asks
// for a review and, on "Write a Review", opens the app's write-a-review page in the browser.
// Like the platform's request it never nags: it shows at most once per run of the app, and
// not at all while there is no key window or no page.

#include <memory>
#include <string>

namespace pavonar::ui {

class AlertView;

// `app_name` names the app in the alert's title; `review_page` is the page "Write a Review"
// opens. Returns the alert shown, or nullptr when none was.
std::shared_ptr<AlertView> request_review(const std::string& app_name, const std::string& review_page);

// Tests start each case afresh.
void reset_review_requests_for_testing();

}  // namespace pavonar::ui

/*
 * Hands addresses to the running application after checking that there is one; an empty address is
 * held back before it gets there.
 */
#include "app/url_opening.h"

#include "platform/ui/application.h"
#include "platform/ui/url_not_opened_alert.h"

namespace pavonar::app {

bool can_open_url(const std::string& url) {
  return ui::Application::exists() && !url.empty() && ui::Application::shared().can_open_url(url);
}

void open_url(const std::string& url) {
  if (!ui::Application::exists()) return;
  if (url.empty()) return tell_url_not_opened(url);
  ui::Application::shared().open_url(url);
}

void open_url_then(const std::string& url, std::function<void()> opened, std::function<void()> notOpened) {
  // Without an application neither callback runs, so a caller must not wait for one.
  if (!ui::Application::exists()) return;
  if (url.empty()) {
    ui::show_url_not_opened(url, std::move(notOpened));
    return;
  }
  // The lambda keeps its own address and callbacks, so they stay valid if the answer comes after
  // this function has returned.
  ui::Application::shared().open_url(url, [url, opened = std::move(opened), notOpened = std::move(notOpened)](bool taken) {
    if (taken) {
      if (opened) opened();
      return;
    }
    ui::show_url_not_opened(url, notOpened);
  });
}

void tell_url_not_opened(const std::string& url) { ui::show_url_not_opened(url); }

}  // namespace pavonar::app

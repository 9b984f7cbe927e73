#include "app/url_opening.h"

#include "platform/ui/application.h"

namespace pavonar::app {

bool can_open_url(const std::string& url) {
  return ui::Application::exists() && !url.empty() && ui::Application::shared().can_open_url(url);
}

void open_url(const std::string& url) {
  if (ui::Application::exists() && !url.empty()) ui::Application::shared().open_url(url);
}

}  // namespace pavonar::app

/*
 * Reads the scheme of an address, gives openers a callback form of open, and implements the
 * recording opener. The recorder's methods share one mutex, so its lists and settings can be used
 * from several threads, and its answers rest on url_scheme.
 */
#include "platform/ui/url_opener.h"

#include <cctype>

#include "platform/dispatch/queue.h"

namespace pavonar::ui {

std::optional<std::string> url_scheme(const std::string& url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

void UrlOpener::open(const std::string& url, std::function<void(bool taken)> taken) {
  // The handing on happens now, in the caller's thread; only the answer waits for the main queue.
  bool handed_on = open(url);
  if (taken) dispatch::dispatch_on_main([taken = std::move(taken), handed_on] { taken(handed_on); });
}

void RecordingUrlOpener::refuse_opens(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

void RecordingUrlOpener::install_scheme(const std::string& scheme) {
  std::lock_guard lock(mutex_);
  // Give the scheme in lower case, since can_open looks up the lower-cased one.
  installed_.insert(scheme);
}

void RecordingUrlOpener::remove_scheme(const std::string& scheme) {
  std::lock_guard lock(mutex_);
  installed_.erase(scheme);
}

bool RecordingUrlOpener::can_open(const std::string& url) {
  std::lock_guard lock(mutex_);
  asked_.push_back(url);
  auto scheme = url_scheme(url);
  return scheme && installed_.count(*scheme) != 0;
}

bool RecordingUrlOpener::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  // Recorded before the answer is worked out, so refused addresses and those without a scheme are
  // listed too.
  opened_.push_back(url);
  return !refuse_ && url_scheme(url).has_value();
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> RecordingUrlOpener::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace pavonar::ui

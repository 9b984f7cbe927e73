#pragma once
// Opening web addresses and other apps' URL schemes. The application hands every open and
// every "can it be opened?" question to one opener: the desktop's in the app, a recording
// fake in tests.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pavonar::ui {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Whether something on this machine opens addresses of the URL's scheme.
  virtual bool can_open(const std::string& url) = 0;
  // Hands the URL on; true when it was handed on (not whether anything opened it).
  virtual bool open(const std::string& url) = 0;
  // Hands the URL on and tells `taken`, on the main queue, whether the desktop took it (for
  // the desktop: xdg-open ended with status 0). The base answers what open answers.
  virtual void open(const std::string& url, std::function<void(bool taken)> taken);
};

// The scheme of a URL ("https" of "https://example.com", "zentaro-roku" of
// "zentaro-roku://"), lower-cased; none when the text does not start with one.
std::optional<std::string> url_scheme(const std::string& url);

// The desktop: `xdg-open <url>` opens, `xdg-mime query default x-scheme-handler/<scheme>`
// tells whether a handler is installed. xdg-open ends once the desktop has taken the URL
// (with a browser run in the foreground, once that ends); its exit status is the answer. Both are started without a shell, and only for
// texts that begin with a scheme, so an address can never pass as an option or a command.
std::shared_ptr<UrlOpener> make_desktop_url_opener();

// For tests: records what it is asked to open, and answers can_open for the schemes it is
// told are installed. Opens are taken unless refuse_opens says otherwise.
class RecordingUrlOpener final : public UrlOpener {
 public:
  void install_scheme(const std::string& scheme);
  void remove_scheme(const std::string& scheme);
  void refuse_opens(bool refuse);
  bool can_open(const std::string& url) override;
  bool open(const std::string& url) override;
  using UrlOpener::open;

  std::vector<std::string> opened() const;
  std::vector<std::string> asked() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> installed_;
  bool refuse_ = false;
  std::vector<std::string> opened_;
  std::vector<std::string> asked_;
};

}  // namespace pavonar::ui

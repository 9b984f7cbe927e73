#include "platform/foundation/url_transfers.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/network_route.h"
#include "platform/foundation/url_errors.h"
#include "platform/log/log.h"

namespace pavonar::foundation::url_transfers {
namespace {

using Clock = std::chrono::steady_clock;

// Longest wait of the worker between two looks at the idle time-outs.
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

Clock::duration idle_limit_of(double seconds) {
  // Zero, negative or not a number: the default of a new request.
  if (!(seconds > 0)) seconds = 60.0;
  seconds = std::min(seconds, 1e7);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool is_loopback_host(const char* url) {
  if (!url) return false;
  bool loopback = false;
  CURLU* parsed = curl_url();
  char* host = nullptr;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    loopback = name == "localhost" || name.ends_with(".localhost") || name.starts_with("127.") ||
               name == "[::1]";
  }
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

// Scheme and host of a URL in lower case ("http", "10.0.0.5"); empty parts when it does not
// parse.
std::pair<std::string, std::string> scheme_and_host(const char* url) {
  std::pair<std::string, std::string> parts;
  CURLU* parsed = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  if (parsed && url && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    parts = {scheme, host};
    for (std::string* part : {&parts.first, &parts.second})
      std::transform(part->begin(), part->end(), part->begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return parts;
}

constexpr long kMaximumRedirects = 16;

// One request in flight. Owned by the worker once started.
struct Transfer {
  URLRequest request;
  Handler done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::vector<std::pair<std::string, std::string>> response_headers;
  Data body;
  bool body_too_large = false;
  Clock::duration idle_limit{};
  Clock::time_point last_activity;
  Clock::time_point deadline = Clock::time_point::max();
  long redirects = 0;  // followed by hand (same_host_redirects_only)
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  char error_text[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }
  void touch() { last_activity = Clock::now(); }
};

size_t on_header(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  size_t length = size * count;
  transfer->touch();
  std::string_view line = trim(std::string_view(data, length));
  auto& headers = transfer->response_headers;
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new response (after a redirect or an interim 1xx): keep its own
  } else if (!line.empty() && (data[0] == ' ' || data[0] == '\t')) {
    if (!headers.empty()) (headers.back().second += ' ') += line;  // folded line
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(trim(line.substr(0, colon))),
                         std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  size_t length = size * count;
  transfer->touch();
  if (transfer->body.size() + length > std::min(transfer->request.maximum_body_size, kMaximumResponseBodySize)) {
    transfer->body_too_large = true;
    return 0;  // stops the transfer
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  return length;
}

int on_progress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(context);
  if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
    transfer->downloaded = downloaded;
    transfer->uploaded = uploaded;
    transfer->touch();
  }
  return 0;
}

void configure(Transfer& transfer) {
  CURL* easy = transfer.easy;
  const URLRequest& request = transfer.request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // straight to the device, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects that must stay on the host are followed by the engine, which looks first.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.same_host_redirects_only ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // bodies arrive decoded
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min(request.maximum_body_size, kMaximumResponseBodySize)));
#if LIBCURL_VERSION_NUM >= 0x075700
  // A name look-up still running at exit must not hold the process up.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  const std::string& method = request.http_method;
  bool with_body = !request.body.empty() || method == "POST" || method == "PUT";
  if (method == "GET" && !with_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !with_body) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (with_body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value smuggle in headers of its own.
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    has_expect = has_expect || strcasecmp(name.c_str(), "Expect") == 0;
    has_content_type = has_content_type || strcasecmp(name.c_str(), "Content-Type") == 0;
    // "Name;" is how libcurl is told to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    transfer.header_list = curl_slist_append(transfer.header_list, line.c_str());
  }
  // Bodies go at once, without waiting for "100 Continue".
  if (!has_expect) transfer.header_list = curl_slist_append(transfer.header_list, "Expect:");
  // A body goes without a content type unless the request names one (libcurl would call it a form).
  if (with_body && !has_content_type) transfer.header_list = curl_slist_append(transfer.header_list, "Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list);
}

class Engine {
 public:
  static Engine& instance();

  bool start(URLRequest request, Handler done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    transfer->idle_limit = idle_limit_of(transfer->request.timeout_interval);
    transfer->touch();
    if (transfer->request.deadline_interval > 0)
      transfer->deadline = transfer->last_activity + idle_limit_of(transfer->request.deadline_interval);
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    incoming_.push_back(std::move(transfer));
    curl_multi_wakeup(multi_);
    return true;
  }

  // Stops the worker. Handlers that have not run are kept, never called: at exit, what they
  // hold may already be gone.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      curl_multi_wakeup(multi_);
    }
    if (worker_.joinable()) worker_.join();
    for (auto& [easy, transfer] : active_) {
      curl_multi_remove_handle(multi_, easy);
      never_delivered_.push_back(std::move(transfer->done));
    }
    active_.clear();
    for (auto& transfer : incoming_) never_delivered_.push_back(std::move(transfer->done));
    incoming_.clear();
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    curl_global_cleanup();
  }

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
  }

  void run() {
    pthread_setname_np(pthread_self(), "url-loading");
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        arrived.swap(incoming_);
      }
      for (auto& transfer : arrived) add(std::move(transfer));
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        complete(easy, result);
      }
      expire_idle();
      curl_multi_poll(multi_, nullptr, 0, next_wait_ms(), nullptr);
    }
  }

  void add(std::unique_ptr<Transfer> transfer) {
    transfer->easy = curl_easy_init();
    if (!transfer->easy) {
      deliver(*transfer, {nullptr, nullptr, url_errors::make(kURLErrorUnknown, transfer->request.url)});
      return;
    }
    configure(*transfer);
    CURL* easy = transfer->easy;
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      deliver(*transfer, {nullptr, nullptr, url_errors::make(kURLErrorUnknown, transfer->request.url)});
      return;
    }
    transfer->touch();
    active_.emplace(easy, std::move(transfer));
  }

  std::unique_ptr<Transfer> take(CURL* easy) {
    auto it = active_.find(easy);
    if (it == active_.end()) return nullptr;
    auto transfer = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    return transfer;
  }

  void complete(CURL* easy, CURLcode result) {
    auto transfer = take(easy);
    if (!transfer) return;
    if (result == CURLE_OK && follow_on_same_host(transfer)) return;
    char* effective_url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective_url);
    if (result != CURLE_OK) {
      url_errors::FailureFacts facts;
      facts.body_too_large = transfer->body_too_large;
      if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT) {
        facts.loopback_host = is_loopback_host(effective_url ? effective_url : transfer->request.url.c_str());
        facts.has_network_route = facts.loopback_host || has_network_route();
      }
      long code = url_errors::code_for(result, facts);
      std::string debug = transfer->error_text[0] ? transfer->error_text : curl_easy_strerror(result);
      deliver(*transfer, {nullptr, nullptr, url_errors::make(code, transfer->request.url, debug)});
      return;
    }
    auto response = std::make_shared<HTTPURLResponse>();
    response->url = effective_url ? effective_url : transfer->request.url;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response->status_code);
    response->all_header_fields = std::move(transfer->response_headers);
    if (response->status_code == 401 && response->value_for_header("WWW-Authenticate")) {
      // A challenge we hold no credential for: a refused authentication, not an answer.
      std::string url = response->url;
      deliver(*transfer, {nullptr, nullptr, url_errors::make_auth_failed(url, std::move(response))});
      return;
    }
    deliver(*transfer, {std::move(response), make_data(std::move(transfer->body)), nullptr});
  }

  // A redirect answer of a request that must stay on its host: sends the request on when
  // the new URL has the same scheme and host (true; the transfer is running again), else
  // leaves the redirect as the answer (false).
  bool follow_on_same_host(std::unique_ptr<Transfer>& transfer) {
    URLRequest& request = transfer->request;
    if (!request.same_host_redirects_only) return false;
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location);
    if (!location || status < 300 || status > 399) return false;
    const auto from = scheme_and_host(request.url.c_str());
    if (from.first.empty() || from != scheme_and_host(location)) {
      log::warning("Not following the redirect of %s to another host or scheme",
                 log::outside(request.url).c_str());
      return false;
    }
    if (++transfer->redirects > kMaximumRedirects) return false;
    request.url = location;
    // As browsers and libcurl do: 303 always, and 301 and 302 after a POST, go on with GET.
    const bool as_get = (status == 303 && request.http_method != "HEAD") ||
                        ((status == 301 || status == 302) && request.http_method == "POST");
    if (as_get) {
      request.http_method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& header) {
        return strcasecmp(header.first.c_str(), "Content-Length") == 0 ||
               strcasecmp(header.first.c_str(), "Content-Type") == 0;
      });
    }
    transfer->response_headers.clear();
    transfer->body.clear();
    transfer->downloaded = transfer->uploaded = 0;
    curl_slist_free_all(transfer->header_list);
    transfer->header_list = nullptr;
    curl_easy_reset(transfer->easy);
    configure(*transfer);
    CURL* easy = transfer->easy;
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      deliver(*transfer, {nullptr, nullptr, url_errors::make(kURLErrorUnknown, request.url)});
      return true;
    }
    transfer->touch();
    active_.emplace(easy, std::move(transfer));
    return true;
  }

  void expire_idle() {
    auto now = Clock::now();
    std::vector<CURL*> expired;
    for (auto& [easy, transfer] : active_)
      if (now - transfer->last_activity >= transfer->idle_limit || now >= transfer->deadline)
        expired.push_back(easy);
    for (CURL* easy : expired) {
      auto transfer = take(easy);
      std::string why;
      if (now >= transfer->deadline)
        why = log::format("no complete answer within %.3g s",
                          std::chrono::duration<double>(idle_limit_of(transfer->request.deadline_interval)).count());
      else
        why = log::format("nothing received for %.3g s",
                          std::chrono::duration<double>(transfer->idle_limit).count());
      deliver(*transfer, {nullptr, nullptr, url_errors::make(kURLErrorTimedOut, transfer->request.url, why)});
    }
  }

  int next_wait_ms() const {
    auto now = Clock::now();
    Clock::duration wait = kLongestPoll;
    for (const auto& [easy, transfer] : active_) {
      wait = std::min(wait, transfer->last_activity + transfer->idle_limit - now);
      if (transfer->deadline != Clock::time_point::max()) wait = std::min(wait, transfer->deadline - now);
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, kLongestPoll.count()));
  }

  static void deliver(Transfer& transfer, Result result) {
    Handler done = std::move(transfer.done);
    if (done) done(std::move(result));
  }

  std::mutex mutex_;
  bool stopping_ = false;                               // under mutex_
  std::vector<std::unique_ptr<Transfer>> incoming_;     // under mutex_
  CURLM* multi_ = nullptr;
  std::thread worker_;
  std::map<CURL*, std::unique_ptr<Transfer>> active_;   // worker thread only
  std::vector<Handler> never_delivered_;
};

struct ShutdownAtExit {
  Engine* engine;
  ~ShutdownAtExit() { engine->shutdown(); }
};

Engine& Engine::instance() {
  // Leaked on purpose: requests may still be started while static destructors run; they are
  // refused once the worker has stopped.
  static Engine* engine = new Engine();
  static ShutdownAtExit stop_at_exit{engine};
  return *engine;
}

}  // namespace

bool start(URLRequest request, Handler done) {
  return Engine::instance().start(std::move(request), std::move(done));
}

}  // namespace pavonar::foundation::url_transfers

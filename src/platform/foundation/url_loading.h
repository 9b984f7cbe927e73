#pragma once
// URL loading: HTTP(S) requests sent by one shared worker thread, completions delivered once
// on a queue of the caller's choice (or awaited by the synchronous form).
//
// There is no local response cache, so both cache policies load from the network. Requests
// go straight to their host: proxy settings of the environment are not used (the peers are
// devices on the local network).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/operation_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data.h"
#include "platform/foundation/error.h"

namespace pavonar::foundation {

enum class URLCachePolicy { use_protocol_cache_policy, reload_ignoring_local_cache_data };

// Bodies larger than this fail with kURLErrorDataLengthExceedsMaximum.
inline constexpr std::size_t kMaximumResponseBodySize = std::size_t{16} << 20;

struct URLRequest {
  std::string url;                  // absolute http(s) URL text
  std::string http_method = "GET";  // any method text, custom ones too
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  // Sent when not empty; POST and PUT without a body send "Content-Length: 0".
  std::string body;
  // Seconds without any answer or progress after which the request fails with -1001.
  double timeout_interval = 60.0;
  // Seconds after which the request fails with -1001 however steadily its answer comes in;
  // zero or less sets no such bound.
  double deadline_interval = 0;
  // Redirects are followed only to the same scheme and host; any other ends the request with
  // the redirect itself as the answer. For requests to devices, which must not be able to
  // send this machine's requests elsewhere.
  bool same_host_redirects_only = false;
  URLCachePolicy cache_policy = URLCachePolicy::use_protocol_cache_policy;
  // Larger bodies fail with kURLErrorDataLengthExceedsMaximum (at most the global limit).
  std::size_t maximum_body_size = kMaximumResponseBodySize;

  // Replaces the header of that name (any letter case) or adds it at the end.
  void set_value(std::string value, std::string header);
  std::optional<std::string> value_for_header(std::string_view name) const;
};

struct HTTPURLResponse {
  std::string url;  // the final URL, after redirects
  long status_code = 0;
  std::vector<std::pair<std::string, std::string>> all_header_fields;  // as received, in order

  // The first header of exactly that name.
  std::optional<std::string> header(std::string_view exact_name) const;
  // The first header of that name in any letter case.
  std::optional<std::string> value_for_header(std::string_view name) const;
};
using HTTPURLResponsePtr = std::shared_ptr<const HTTPURLResponse>;

// Response and data are null when the request failed in transport; error is null on any HTTP
// answer (whatever its status), except a refused authentication (kURLErrorUserCancelledAuthentication).
using URLCompletion =
    std::function<void(HTTPURLResponsePtr response, DataPtr data, ErrorPtr error)>;

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
// Domain of the underlying error of a refused authentication.
inline constexpr const char* kCFNetworkErrorDomain = "kCFErrorDomainCFNetwork";

inline constexpr long kURLErrorUnknown = -1;
inline constexpr long kURLErrorCancelled = -999;
inline constexpr long kURLErrorBadURL = -1000;
inline constexpr long kURLErrorTimedOut = -1001;
inline constexpr long kURLErrorUnsupportedURL = -1002;
inline constexpr long kURLErrorCannotFindHost = -1003;
inline constexpr long kURLErrorCannotConnectToHost = -1004;
inline constexpr long kURLErrorNetworkConnectionLost = -1005;
inline constexpr long kURLErrorHTTPTooManyRedirects = -1007;
inline constexpr long kURLErrorNotConnectedToInternet = -1009;
// A 401 answer with a challenge that no credential could answer.
inline constexpr long kURLErrorUserCancelledAuthentication = -1012;
inline constexpr long kURLErrorUserAuthenticationRequired = -1013;
inline constexpr long kURLErrorCannotDecodeRawData = -1015;
inline constexpr long kURLErrorCannotParseResponse = -1017;
inline constexpr long kURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr long kURLErrorSecureConnectionFailed = -1200;
inline constexpr long kURLErrorServerCertificateUntrusted = -1202;

// User-info keys of URL-loading errors.
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
inline constexpr const char* kURLErrorDebugDescriptionKey = "NSDebugDescription";
// Object entry (HTTPURLResponsePtr) of a refused authentication, set on the error and on its
// underlying error.
inline constexpr const char* kAuthFailedResponseKey = "_kCFURLErrorAuthFailedResponseKey";


namespace url_loading {

// The completion runs once, as a block of `queue` (e.g. dispatch::main_queue()) ...
void send_async(URLRequest request, dispatch::QueuePtr queue, URLCompletion completion);
// ... or once, as an operation of `queue`.
void send_async(URLRequest request, std::shared_ptr<dispatch::OperationQueue> queue,
                URLCompletion completion);

struct SyncResult {
  HTTPURLResponsePtr response;
  DataPtr data;
  ErrorPtr error;
};
// Blocks the caller until the request has completed (at most about its time-out while
// nothing arrives).
SyncResult send_sync(URLRequest request);

}  // namespace url_loading
}  // namespace pavonar::foundation

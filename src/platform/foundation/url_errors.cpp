#include "platform/foundation/url_errors.h"

namespace pavonar::foundation::url_errors {

long code_for(CURLcode result, const FailureFacts& facts) {
  if (facts.body_too_large) return kURLErrorDataLengthExceedsMaximum;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      // Only a machine without any network is "not connected"; an unknown or unreachable
      // host on a working network is reported as such.
      if (!facts.has_network_route && !facts.loopback_host) return kURLErrorNotConnectedToInternet;
      return result == CURLE_COULDNT_RESOLVE_HOST ? kURLErrorCannotFindHost
                                                  : kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
      return kURLErrorCannotParseResponse;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return kURLErrorBadURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return kURLErrorHTTPTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
      return kURLErrorDataLengthExceedsMaximum;
    case CURLE_BAD_CONTENT_ENCODING:
      return kURLErrorCannotDecodeRawData;
    case CURLE_PEER_FAILED_VERIFICATION:
      return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kURLErrorSecureConnectionFailed;
    default:
      return kURLErrorUnknown;
  }
}

const char* description_for(long code) {
  switch (code) {
    case kURLErrorUnknown: return "An unknown error occurred.";
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorCannotDecodeRawData: return "cannot decode raw data";
    case kURLErrorCannotParseResponse: return "cannot parse response";
    case kURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    default: return "";
  }
}

ErrorPtr make(long code, const std::string& url, const std::string& debug_description) {
  auto user_info = nlohmann::ordered_json::object();
  if (const char* text = description_for(code); *text) user_info[kLocalizedDescriptionKey] = text;
  user_info[kURLErrorFailingURLStringKey] = url;
  if (!debug_description.empty()) user_info[kURLErrorDebugDescriptionKey] = debug_description;
  return Error::make(kURLErrorDomain, code, std::move(user_info));
}

ErrorPtr make_auth_failed(const std::string& url, HTTPURLResponsePtr response) {
  UserInfoObjects objects{{kAuthFailedResponseKey, response}};
  auto underlying = Error::make(kCFNetworkErrorDomain, kURLErrorUserCancelledAuthentication,
                                nlohmann::ordered_json::object(), nullptr, objects);
  return Error::make(kURLErrorDomain, kURLErrorUserCancelledAuthentication,
                     {{kURLErrorFailingURLStringKey, url}}, std::move(underlying),
                     std::move(objects));
}

}  // namespace pavonar::foundation::url_errors

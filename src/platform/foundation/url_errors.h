#pragma once
// Error objects of the URL layer: which code a failed transfer gets, and the errors built
// for it (domain kURLErrorDomain, failing URL and a description in the user info).

#include <curl/curl.h>

#include <string>

#include "platform/foundation/url_loading.h"

namespace pavonar::foundation::url_errors {

struct FailureFacts {
  bool body_too_large = false;     // our size limit stopped the transfer
  bool loopback_host = false;      // the host is this machine: a network route is no matter
  bool has_network_route = true;   // see network_route.h
};

// The URL-loading code for a transfer that ended with `result` (not CURLE_OK).
long code_for(CURLcode result, const FailureFacts& facts);

// "The request timed out." and the like; empty for codes without a text of their own.
const char* description_for(long code);

ErrorPtr make(long code, const std::string& url, const std::string& debug_description = {});

// A 401 answer carrying a challenge: -1012 whose underlying error (and itself) hold the
// response under kAuthFailedResponseKey.
ErrorPtr make_auth_failed(const std::string& url, HTTPURLResponsePtr response);

}  // namespace pavonar::foundation::url_errors

#pragma once
// HTTP messages as SSDP uses them, one per datagram: a request (M-SEARCH, NOTIFY) or a
// response (the answer to a search), header only. Building serialises a request line and
// its header fields in the order given; reading accepts either kind.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavonar::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field of that name in any letter case.
std::optional<std::string> header_value(const HeaderFields& headers, std::string_view name);

struct HttpMessage {
  bool is_request = false;
  std::string method;   // requests only
  std::string target;   // requests only
  int status_code = 0;  // responses only
  HeaderFields headers;  // as received, in order

  // The value of the first field of that name in any letter case.
  std::optional<std::string> header(std::string_view name) const { return header_value(headers, name); }
};

// "<method> <target> HTTP/1.1", one "Name: value" line per field, each line ended by CR LF,
// then an empty line and no body.
std::string build_http_request(std::string_view method, std::string_view target, const HeaderFields& headers);

// The message whose header part `bytes` holds completely (a body after it is ignored); none
// when the header is incomplete or not valid HTTP/1.x.
std::optional<HttpMessage> read_http_message(std::string_view bytes);

}  // namespace pavonar::net

#include "platform/net/http_message.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <strings.h>

namespace pavonar::net {
namespace {

namespace http = boost::beast::http;

// Reads the header of one message of the given kind; false when it is not complete.
template <bool isRequest>
bool read_header(std::string_view bytes, HttpMessage& message) {
  http::parser<isRequest, http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(bytes.size()));
  parser.eager(false);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  if (!parser.is_header_done()) return false;
  const auto& header = parser.get().base();
  message.is_request = isRequest;
  if constexpr (isRequest) {
    message.method = std::string(header.method_string());
    message.target = std::string(header.target());
  } else {
    message.status_code = static_cast<int>(header.result_int());
  }
  for (const auto& field : header) message.headers.emplace_back(field.name_string(), field.value());
  return true;
}

}  // namespace

std::optional<std::string> header_value(const HeaderFields& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::string build_http_request(std::string_view method, std::string_view target, const HeaderFields& headers) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  out.append("\r\n");
  return out;
}

std::optional<HttpMessage> read_http_message(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  HttpMessage message;
  const bool response = bytes.substr(0, 5) == "HTTP/";
  if (response ? read_header<false>(bytes, message) : read_header<true>(bytes, message)) return message;
  return std::nullopt;
}

}  // namespace pavonar::net

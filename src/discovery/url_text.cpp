/*
 * Checks, takes apart and builds URLs by scanning their text, with no resolving or normalising.
 * The readers of port and host share one step that cuts out the authority, and the two builders
 * first cut the base at its "?" or "#", so an old query or fragment does not survive.
 */
#include "discovery/url_text.h"

#include <cctype>

namespace pavonar::discovery {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Unreserved, sub-delims, ":", "@", "/" and "?" stay; everything else is escaped.
bool allowed_in_query(unsigned char c) {
  if (std::isalnum(c)) return true;
  // "&" and "=" stay, so joined name=value pairs keep their structure. "%" is not listed: the
  // query must come in unescaped, as "%20" would turn into "%2520".
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

// Host and port as written, after "://" and without user information.
std::optional<std::string_view> authority_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme_end + 3);
  // The path, query and fragment are cut off before the search for "@", so an "@" in a path is not
  // taken for the end of user information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

}  // namespace

std::optional<std::string> url_from_text(std::string_view text) {
  const auto colon = text.find(':');
  // A colon found means the text is not empty, which makes reading its first character valid.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return std::nullopt;
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned value matters: bytes from 0x80 up pass instead of comparing as negative
    // numbers.
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  return std::string(text);
}

std::string url_by_appending_path_component(std::string_view base, std::string_view segment) {
  std::string url(base.substr(0, base.find_first_of("?#")));
  if (url.empty() || url.back() != '/') url.push_back('/');
  url.append(segment);
  return url;
}

std::string url_with_query(std::string_view base, std::string_view query) {
  std::string url(base.substr(0, base.find_first_of("?#")));
  url.push_back('?');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : query) {
    const auto u = static_cast<unsigned char>(c);
    if (allowed_in_query(u)) {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(kHex[u >> 4]);
      url.push_back(kHex[u & 0xF]);
    }
  }
  return url;
}

std::optional<int> url_port(std::string_view url) {
  const auto found = authority_of(url);
  if (!found) return std::nullopt;
  const std::string_view authority = *found;
  // An IPv6 host is in brackets; its colons are not the port's.
  std::size_t colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // For "[::1]:8008" the bracket closes at 4 and the port's colon is at 5. Without a colon right
    // after the bracket there is no port.
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
  } else {
    colon = authority.rfind(':');
  }
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = authority.substr(colon + 1);
  // An empty port as in "host:" counts as none, and the limit of five digits keeps the sum below
  // from overflowing.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  return port;
}

std::optional<std::string> url_authority(std::string_view url) {
  const auto authority = authority_of(url);
  if (!authority || authority->empty() || authority->front() == ':') return std::nullopt;
  return std::string(*authority);
}

}  // namespace pavonar::discovery

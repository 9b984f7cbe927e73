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
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> url_from_text(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return std::nullopt;
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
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

}  // namespace pavonar::discovery

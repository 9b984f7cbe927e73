#include "platform/foundation/url_host.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace pavonar::foundation {

std::optional<std::string> url_host(std::string_view url) {
  // A NUL would end the text early for the parser: such a URL names nothing.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> host;
  CURLU* parsed = curl_url();
  char* scheme = nullptr;
  char* name = nullptr;
  const std::string text(url);
  if (parsed && curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &name, 0) == CURLUE_OK) {
    std::string lower_scheme(scheme);
    std::transform(lower_scheme.begin(), lower_scheme.end(), lower_scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower_scheme == "http" || lower_scheme == "https") {
      host = std::string(name);
      std::transform(host->begin(), host->end(), host->begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
  }
  curl_free(scheme);
  curl_free(name);
  curl_url_cleanup(parsed);
  return host;
}

bool url_is_at_address(std::string_view url, std::string_view ipv4_address) {
  in_addr address{};
  const std::string text(ipv4_address);
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  char canonical[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, canonical, sizeof canonical)) return false;
  const auto host = url_host(url);
  if (!host) return false;
  // The parser writes every numeric IPv4 form as dotted decimal; anything else is a name.
  in_addr named{};
  return inet_pton(AF_INET, host->c_str(), &named) == 1 && named.s_addr == address.s_addr;
}

}  // namespace pavonar::foundation

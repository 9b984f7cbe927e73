/*
 * Sorts HTTP header lines by kind and draws from them what the answer depends on: the kept request
 * line, the connection option, the user agent text. Nothing here holds state; each result follows
 * from the argument alone, so the caller must carry what it learns from one line to the next.
 * Sorting ignores letter case, but the choice of response is an exact prefix match on the kept
 * request line. The UTF-8 check stands apart and works on raw bytes.
 */
#include "broadcast/request_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace pavonar::broadcast {
namespace {

bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) {
                          // tolower is undefined for negative values, which a plain char above
                          // 0x7F can be, hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
  return it != haystack.end();
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // With equal sizes the search can match only at offset 0, which makes it a whole-string
  // comparison.
  return a.size() == b.size() && contains_ignoring_case(a, b);
}

// `what` must not be empty: an empty match erases nothing and the loop would never end. The search
// resumes at the cut, so text joined across it is not matched again.
std::string remove_all(std::string text, std::string_view what) {
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
    text.erase(pos, what.size());
  return text;
}

bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
  return text && std::string_view(*text).substr(0, prefix.size()) == prefix;
}

}  // namespace

LineKind classify_line(std::string_view line) {
  if (line == "\r\n") return LineKind::end_of_request;
  if (contains_ignoring_case(line, "GET ")) return LineKind::get;
  if (contains_ignoring_case(line, "HEAD ")) return LineKind::head;
  if (contains_ignoring_case(line, "User-Agent: ")) return LineKind::user_agent;
  if (contains_ignoring_case(line, "sound: 1")) return LineKind::sound;
  // Anchored to the first 11 characters, so "Proxy-Connection:" does not match; substr shortens
  // itself for a shorter line.
  if (equals_ignoring_case(line.substr(0, 11), "Connection:")) return LineKind::connection;
  return LineKind::other;
}

bool closes_by_default(std::string_view request_line) {
  // The line ending has to go first, or the suffix test below could not match a line as received.
  while (!request_line.empty() && (request_line.back() == '\n' || request_line.back() == '\r'))
    request_line.remove_suffix(1);
  return request_line.ends_with(" HTTP/1.0");
}

ConnectionOption connection_option(std::string_view line) {
  auto option = ConnectionOption::none;
  line.remove_prefix(std::min<std::size_t>(line.size(), 11));  // "Connection:"
  while (!line.empty()) {
    const auto comma = line.find(',');
    std::string_view token = line.substr(0, comma);
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.remove_prefix(1);
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
    if (equals_ignoring_case(token, "close")) return ConnectionOption::close;
    // Only remembered, because a later "close" still overrides it: "keep-alive, close" gives
    // close.
    if (equals_ignoring_case(token, "keep-alive")) option = ConnectionOption::keep_alive;
    // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return option;
}

std::string reduce_request_line(std::string_view line) {
  return remove_all(remove_all(std::string(line), " HTTP/1.1"), "\r\n");
}

std::string user_agent_text(std::string_view line) { return remove_all(std::string(line), "User-Agent: "); }

Response response_for(const std::optional<std::string>& request_line) {
  // Must precede the general test, whose "GET " and "HEAD " prefixes also fit these lines.
  if (starts_with(request_line, "GET /audio.wav") || starts_with(request_line, "HEAD /audio.wav"))
    return Response::audio;
  if (starts_with(request_line, "GET ") || starts_with(request_line, "HEAD ")) return Response::image;
  return Response::close;
}

bool close_rule_holds(std::string_view model_version) {
  return !model_version.empty() && contains_ignoring_case(model_version, "firefox");
}

bool is_head_request(const std::optional<std::string>& request_line) {
  return starts_with(request_line, "HEAD ");
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char c = *p;
    std::size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes; E2 82 at the end leaves 2 with extra 2 and is rejected
    // before reading past the end.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The minimum is indexed by continuation bytes: C0 AF decodes to 0x2F, below 0x80, and fails.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace pavonar::broadcast

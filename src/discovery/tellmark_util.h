#pragma once
// Text operations of the device layer: percent-encoding of URL path pieces and query values,
// the matching decoder, a Unicode escaper, and XML entity encoding and decoding.

#include <optional>
#include <string>
#include <string_view>

namespace pavonar::discovery {

class TellmarkUtil {
 public:
  // Every byte but ASCII letters and digits becomes "%XX" (upper-case hex); stops at a NUL.
  static std::string urlEncode(std::string_view text);
  // "+" becomes a blank, then escapes are resolved; none when they are malformed or the
  // bytes are not UTF-8.
  static std::optional<std::string> urlDecode(std::string_view text);
  // UTF-16 units outside "0".."~" become "\uXXXX" (lower-case hex).
  static std::string escapedUnicodeForString(std::string_view text);
  // &, ", >, < in that order, each over the whole text; the apostrophe stays.
  static std::string entityEncode(std::string_view text);
  // &amp;, &quot;, &gt;, &lt; in that order, each over the whole text.
  static std::string entityDecode(std::string_view text);
};

// Absent text becomes the empty text.
std::string ensureString(const std::optional<std::string>& text);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace pavonar::discovery

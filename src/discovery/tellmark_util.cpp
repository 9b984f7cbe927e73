#include "discovery/tellmark_util.h"

#include <cstdint>
#include <vector>

namespace pavonar::discovery {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The search resumes after each match in the source, so inserted text is not scanned again.
  // `from` must not be empty, or `start` would stop advancing.
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  out.append(text, start, std::string::npos);
  return out;
}

// Decodes UTF-8 into code points; invalid sequences become U+FFFD, as a text that passed
// through the platform's string type would.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits 110, 1110 and 11110 announce one, two and three continuation bytes;
    // a stray continuation byte or 0xF8 and above gives -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    // The sign test comes first because adding -1 to the unsigned index would wrap. Only one byte
    // is skipped on failure, so a cut-off E2 82 yields two U+FFFD.
    if (extra < 0 || i + extra >= text.size() || !is_valid_utf8(text.substr(i, extra + 1))) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shifted mask keeps the lead's payload bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    if ((c >> 5) == 0x6) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by the number of continuation bytes, the smallest value that needs that length. C0
    // 80 decodes to 0, below 0x80, and is refused as overlong.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string TellmarkUtil::urlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == 0) break;
    if (is_ascii_alnum(byte)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[byte >> 4]);
      out.push_back(kUpperHex[byte & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> TellmarkUtil::urlDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // No clash with urlEncode, which writes a blank as "%20" and a plus as "%2B".
    if (ch == '+') {
      bytes.push_back(' ');
    } else if (ch == '%') {
      // Both hex digits must exist, so a text ending in "%4" gives none.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.push_back(ch);
    }
  }
  // Checked only once all escapes are resolved, since one character may span several of them:
  // "%C3%A9" passes, "%FF" does not.
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::string TellmarkUtil::escapedUnicodeForString(std::string_view text) {
  std::string out;
  const auto escape = [&out](char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kLowerHex[(unit >> shift) & 0xF]);
  };
  for (const char32_t cp : code_points(text)) {
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      escape(0xD800 + (v >> 10));
      escape(0xDC00 + (v & 0x3FF));
    } else if (cp >= 0x30 && cp <= 0x7E) {
      out.push_back(static_cast<char>(cp));
    } else {
      escape(cp);
    }
  }
  return out;
}

std::string TellmarkUtil::entityEncode(std::string_view text) {
  std::string out(text);
  // The ampersand must go first; otherwise the "&" of an entity written by a later step would be
  // escaped again, turning "<" into "&amp;lt;".
  out = replace_all(std::move(out), "&", "&amp;");
  out = replace_all(std::move(out), "\"", "&quot;");
  out = replace_all(std::move(out), ">", "&gt;");
  return replace_all(std::move(out), "<", "&lt;");
}

std::string TellmarkUtil::entityDecode(std::string_view text) {
  std::string out(text);
  out = replace_all(std::move(out), "&amp;", "&");
  out = replace_all(std::move(out), "&quot;", "\"");
  out = replace_all(std::move(out), "&gt;", ">");
  return replace_all(std::move(out), "&lt;", "<");
}

std::string ensureString(const std::optional<std::string>& text) { return text ? *text : std::string(); }

}  // namespace pavonar::discovery

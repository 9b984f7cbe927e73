/*
 * Turns a scanned text into a ReceiverCode in narrowing steps: an accepted origin is cut off, the
 * remaining characters are checked, the fragment is dropped, and the path decides which function
 * reads the query. The steps work on views into the caller's text, and the result holds copies, so
 * it can outlive that text. A text that fails a step before the path is matched, or has an unknown
 * path, comes back with the default kind wrong_code. Two alert messages are built here as well.
 */
#include "app/receiver_qr_code.h"

#include <optional>

#include "discovery/tellmark_util.h"

namespace pavonar::app {
namespace {

// Empty parts are kept, so "1..2.3" at '.' gives "1", "", "2" and "3", and an empty text gives one
// empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// An item's value: the text after its last "=", none for an item without "=".
std::optional<std::string_view> itemValue(std::string_view item) {
  const size_t at = item.rfind('=');
  if (at == std::string_view::npos) return std::nullopt;
  return item.substr(at + 1);
}

// Characters a URL may hold as they stand; a text with any other is not a URL.
bool isUrlCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

// The text after the accepted origin it begins with; none when it begins with none.
std::optional<std::string_view> afterOrigin(std::string_view text, const std::vector<std::string>& origins) {
  for (const auto& origin : origins) {
    // An empty origin begins every text and would let a bare "/download9" through.
    if (origin.empty() || !text.starts_with(origin)) continue;
    std::string_view rest = text.substr(origin.size());
    // "https://maker.example.com.elsewhere.org" merely begins with the origin's text.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return rest;
  }
  return std::nullopt;
}

// A decoded name or model, or the address when it is absent, empty or does not decode.
std::string decodedOr(const std::optional<std::string_view>& value, const std::string& address) {
  if (!value || value->empty()) return address;
  auto decoded = discovery::TellmarkUtil::urlDecode(*value);
  if (!decoded || decoded->empty()) return address;
  return std::move(*decoded);
}

ReceiverCode rokuCode(std::string_view query) {
  ReceiverCode code;
  if (query.empty()) {
    code.kind = ReceiverCode::Kind::code_error;
    return code;
  }
  std::optional<std::string_view> address, name, model;
  // Items are told apart by their first letters, so "n=" and "name=" both set the name, and a
  // later item replaces an earlier one.
  for (const auto item : split(query, '&')) {
    const auto value = itemValue(item);
    if (!value) continue;
    if (item.starts_with("rokuIP")) {
      address = value;
    } else if (item.starts_with("n")) {
      name = value;
    } else if (item.starts_with("m")) {
      model = value;
    }
  }
  if (!address || address->empty()) {
    code.kind = ReceiverCode::Kind::no_address;
    return code;
  }
  // The address is taken undecoded, and the names come after it because they fall back to it. A
  // refused address still fills all three, as wrong_address carries a selection too.
  code.deviceID = std::string(*address);
  code.friendlyName = decodedOr(name, code.deviceID);
  code.modelName = decodedOr(model, code.deviceID);
  // These two are well-formed addresses, so isIPv4Address alone would accept them.
  const bool refused = code.deviceID == "0.0.0.0" || code.deviceID == "0.0.0.1" || !isIPv4Address(code.deviceID);
  code.kind = refused ? ReceiverCode::Kind::wrong_address : ReceiverCode::Kind::roku;
  return code;
}

ReceiverCode browserCode(std::string_view query) {
  ReceiverCode code;
  code.kind = ReceiverCode::Kind::sibling_browser;
  for (const auto item : split(query, '&')) {
    const auto value = itemValue(item);
    if (value && item.starts_with("key")) code.key = std::string(*value);
  }
  return code;
}

}  // namespace

bool isIPv4Address(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (const auto part : parts) {
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      // Three digits at most keep the value at or below 999, so it cannot overflow before the
      // check: "256" grows 2, 25, 256 and is refused.
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

ReceiverCode parseReceiverCode(std::string_view text, const std::vector<std::string>& origins) {
  ReceiverCode wrong;
  const auto rest = afterOrigin(text, origins);
  if (!rest) return wrong;
  for (const char c : *rest) {
    if (!isUrlCharacter(static_cast<unsigned char>(c))) return wrong;
  }
  // The fragment goes first because a "?" behind "#" does not start a query: "/download9#a?b"
  // leaves "/download9" with an empty query, hence code_error.
  std::string_view beforeFragment = rest->substr(0, rest->find('#'));
  const size_t questionMark = beforeFragment.find('?');
  std::string_view path = beforeFragment.substr(0, questionMark);
  // Without a "?" the position is npos, and adding 1 would wrap to 0 and make the whole text the
  // query.
  const std::string_view query =
      questionMark == std::string_view::npos ? std::string_view{} : beforeFragment.substr(questionMark + 1);
  // A URL's path reads without its trailing slash.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);

  if (path == "/download9") return rokuCode(query);
  if (path == "/download" || path == "/download17") return browserCode(query);
  if (path == "/download12") {
    ReceiverCode code;
    code.kind = ReceiverCode::Kind::sibling_fire_tv;
    return code;
  }
  return wrong;
}

std::string wrongQrCodeMessage(const std::string& makerSite) {
  return "Please scan the QR Code, which is displayed in the Receiver Channel on your TV screen to connect to your "
         "Roku.\n\nLearn more on " +
         makerSite + "\n\nIf this error persists, please update the App.";
}

std::string wrongIpAddressMessage(const std::string& address) {
  return "Mirroring could not be started. Please restart your Roku and try again or contact our support.\n\nThank "
         "you!\n\n(QR Code Error: Invalid IP " +
         address + ")";
}

}  // namespace pavonar::app

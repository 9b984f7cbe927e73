#pragma once
// What a scanned QR code means. The receiver channel on a Roku shows a code with its address,
// name and model; the maker's other receivers show codes that lead to their own apps. The
// scanned text is outside input: every text ends in one of the outcomes below, and the texts
// it yields are plain UTF-8 text.

#include <string>
#include <string_view>
#include <vector>

namespace pavonar::app {

struct ReceiverCode {
  enum class Kind {
    wrong_code,       // not a receiver code: the "Wrong QR Code" alert
    code_error,       // a Roku receiver code without query: the "QR Code Error" alert
    no_address,       // a Roku receiver code without address: nothing happens
    wrong_address,    // a refused address: the "Wrong IP address" alert
    roku,             // a Roku to hand to the broadcast
    sibling_browser,  // the browser-mirroring sibling app, with `key`
    sibling_fire_tv,  // the Fire TV sibling app
  };
  Kind kind = Kind::wrong_code;
  // For roku and wrong_address: the selection the code gives.
  std::string deviceID;
  std::string friendlyName;
  std::string modelName;
  // For sibling_browser: the key to hand on (may be empty).
  std::string key;
};

// `origins` are the accepted web origins ("https://host"); a text counts as theirs only when
// the origin is followed by the end, "/", "?" or "#".
ReceiverCode parseReceiverCode(std::string_view text, const std::vector<std::string>& origins);

// True for a dotted-quad IPv4 address ("192.168.1.20"): four decimal parts of 0..255.
bool isIPv4Address(std::string_view text);

// The parse's alert texts.
inline constexpr const char* kWrongQrCodeTitle = "Wrong QR Code";
inline constexpr long kWrongQrCodeTag = 201;
std::string wrongQrCodeMessage(const std::string& makerSite);
inline constexpr const char* kQrCodeErrorTitle = "QR Code Error";
inline constexpr const char* kQrCodeErrorMessage =
    "Please scan the QR Code again or update the Receiver Channel on your Roku if this error persists. "
    "Make sure that your Roku is connected to the Internet.\n\nThank you!";
inline constexpr const char* kWrongIpAddressTitle = "Wrong IP address";
inline constexpr long kWrongIpAddressTag = 202;
std::string wrongIpAddressMessage(const std::string& address);

}  // namespace pavonar::app

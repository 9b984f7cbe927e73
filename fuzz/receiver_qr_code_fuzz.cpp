// Scanned QR-code texts: every text ends in an outcome, and what the parse yields is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/receiver_qr_code.h"
#include "discovery/tellmark_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> origins = {"https://maker.example.com", "https://maker.example.net"};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto code = pavonar::app::parseReceiverCode(text, origins);
  using Kind = pavonar::app::ReceiverCode::Kind;
  for (const auto* field : {&code.deviceID, &code.friendlyName, &code.modelName, &code.key}) {
    if (!pavonar::discovery::is_valid_utf8(*field)) __builtin_trap();
  }
  // A Roku to hand on always has a usable address, and no other outcome carries one.
  if (code.kind == Kind::roku && !pavonar::app::isIPv4Address(code.deviceID)) __builtin_trap();
  if ((code.kind == Kind::roku || code.kind == Kind::wrong_address) && code.deviceID.empty()) __builtin_trap();
  if (code.kind != Kind::roku && code.kind != Kind::wrong_address && !code.deviceID.empty()) __builtin_trap();
  return 0;
}

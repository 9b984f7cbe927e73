// Entity decoding of event bodies sent by TVs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/tellmark_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = pavonar::discovery::TellmarkUtil::entityDecode(text);
  // Decoding only ever shortens the text.
  if (decoded.size() > text.size()) __builtin_trap();
  (void)pavonar::discovery::TellmarkUtil::entityEncode(text);
  (void)pavonar::discovery::TellmarkUtil::escapedUnicodeForString(text);
  return 0;
}

// Percent-decoding of outside text (values read from QR codes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/tellmark_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = pavonar::discovery::TellmarkUtil::urlDecode(text);
  if (decoded) {
    // What decodes is UTF-8, and encoding it again decodes to the same text.
    if (!pavonar::discovery::is_valid_utf8(*decoded)) __builtin_trap();
    const auto again = pavonar::discovery::TellmarkUtil::urlDecode(pavonar::discovery::TellmarkUtil::urlEncode(*decoded));
    if (decoded->find('\0') == std::string::npos && again != decoded) __builtin_trap();
  }
  return 0;
}

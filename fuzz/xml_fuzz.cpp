// The XML-to-dictionary reader: any bytes must parse or be refused without faults, and a
// dictionary always holds exactly the root element.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/xml_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto dictionary = pavonar::foundation::xml_to_dictionary(input);
  if (dictionary) {
    if (!dictionary->is_object() || dictionary->size() != 1) std::abort();
    (void)dictionary->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}

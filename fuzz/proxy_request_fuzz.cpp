// The proxy server's reading of request lines: any bytes, split into CR LF lines the way the
// server reads them, must classify, reduce and answer without faults.

#include <cstdint>
#include <string_view>

#include "broadcast/request_line.h"

using namespace pavonar::broadcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> request;
  std::string model_version;
  while (!input.empty()) {
    auto end = input.find("\r\n");
    std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 2);
    input.remove_prefix(line.size());
    if (!is_valid_utf8(line)) break;
    switch (classify_line(line)) {
      case LineKind::get:
      case LineKind::head:
        request = reduce_request_line(line);
        break;
      case LineKind::user_agent:
        if (model_version.empty()) model_version = user_agent_text(line);
        break;
      case LineKind::end_of_request:
        (void)response_for(request);
        (void)is_head_request(request);
        (void)close_rule_holds(model_version);
        break;
      default:
        break;
    }
  }
  return 0;
}

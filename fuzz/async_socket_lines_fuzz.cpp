// The sockets' line reading: any bytes, arriving in any split, must come out as the same
// lines that a plain search finds, each within the length limit, or stop at the first line
// that breaks it.
//
// Input: byte 0 the limit (0: none), byte 1 the size of each arrival, byte 2 the delimiter
// choice, then the received bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/net/line_buffer.h"

using pavonar::net::LineBuffer;

namespace {
void check(bool condition) {
  if (!condition) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::size_t limit = data[0];
  const std::size_t arrival = 1 + data[1] % 32;
  static constexpr std::string_view kDelimiters[] = {"\r\n", "\n", "\r\n\r\n"};
  const std::string_view delimiter = kDelimiters[data[2] % 3];
  std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  LineBuffer buffer;
  std::string expected_rest;  // what the buffer should hold, kept the plain way
  while (!input.empty()) {
    auto chunk = input.substr(0, arrival);
    input.remove_prefix(chunk.size());
    std::memcpy(buffer.prepare(chunk.size()), chunk.data(), chunk.size());
    buffer.commit(chunk.size());
    expected_rest += chunk;
    for (;;) {
      check(buffer.size() == expected_rest.size());
      auto result = buffer.scan(delimiter, limit);
      auto pos = expected_rest.find(delimiter);
      std::size_t end = pos == std::string::npos ? 0 : pos + delimiter.size();
      bool fits = pos != std::string::npos && (limit == 0 || end <= limit);
      if (fits) {
        check(result.scan == LineBuffer::Scan::found && result.length == end);
        auto line = buffer.take(result.length);
        check(std::string_view(reinterpret_cast<const char*>(line->data()), line->size()) ==
              std::string_view(expected_rest).substr(0, end));
        expected_rest.erase(0, end);
        continue;
      }
      if (limit != 0 && expected_rest.size() >= limit) {
        check(result.scan == LineBuffer::Scan::too_long);
        return 0;  // the connection would close here
      }
      check(result.scan == LineBuffer::Scan::need_more);
      break;
    }
  }
  return 0;
}

#pragma once
// Bytes received on a connection and not yet delivered, and the search for a delimiter in
// them. A line may not grow past a limit, so a peer that never ends its line cannot make the
// buffer grow without bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/data.h"

namespace pavonar::net {

class LineBuffer {
 public:
  enum class Scan { need_more, found, too_long };
  struct Result {
    Scan scan;
    std::size_t length;  // of the line, delimiter included, when found
  };

  // Looks for `delimiter` (not empty). A line, delimiter included, may be at most
  // `max_length` bytes long; 0 means no limit.
  Result scan(std::string_view delimiter, std::size_t max_length);

  // Removes the first `length` bytes and hands them out; later bytes stay for the next line.
  foundation::DataPtr take(std::size_t length);

  // Room for `bytes` more at the end, to receive into; commit() then keeps what arrived.
  uint8_t* prepare(std::size_t bytes);
  void commit(std::size_t bytes);

  std::size_t size() const { return size_; }

 private:
  std::vector<uint8_t> bytes_;  // only the first size_ are received bytes
  std::size_t size_ = 0;
  std::size_t searched_ = 0;  // bytes already known to hold no complete delimiter
  std::string searched_for_;  // the delimiter of that search
};

}  // namespace pavonar::net

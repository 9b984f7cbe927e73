#pragma once
// Immutable bytes shared by reference: encoded pictures, audio chunks, response headers.
// Readers hold a reference; nobody copies or changes the bytes after creation.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pavonar::foundation {

using Data = std::vector<uint8_t>;
using DataPtr = std::shared_ptr<const Data>;

inline DataPtr make_data(std::string_view text) {
  return std::make_shared<const Data>(text.begin(), text.end());
}
inline DataPtr make_data(Data bytes) { return std::make_shared<const Data>(std::move(bytes)); }

}  // namespace pavonar::foundation

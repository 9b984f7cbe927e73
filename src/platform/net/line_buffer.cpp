#include "platform/net/line_buffer.h"

#include <algorithm>
#include <cstring>

namespace pavonar::net {

LineBuffer::Result LineBuffer::scan(std::string_view delimiter, std::size_t max_length) {
  std::size_t limit = max_length == 0 ? size_ : std::min(size_, max_length);
  if (delimiter != searched_for_) {
    searched_ = 0;
    searched_for_ = delimiter;
  }
  // Resume where the last search stopped, minus a partial delimiter that may now be complete.
  std::size_t from = searched_ >= delimiter.size() ? searched_ - (delimiter.size() - 1) : 0;
  std::string_view window(reinterpret_cast<const char*>(bytes_.data()), limit);
  auto pos = window.find(delimiter, from);
  if (pos != std::string_view::npos) return {Scan::found, pos + delimiter.size()};
  searched_ = limit;
  if (max_length != 0 && size_ >= max_length) return {Scan::too_long, 0};
  return {Scan::need_more, 0};
}

foundation::DataPtr LineBuffer::take(std::size_t length) {
  length = std::min(length, size_);
  auto first = bytes_.begin();
  auto line =
      foundation::make_data(foundation::Data(first, first + static_cast<std::ptrdiff_t>(length)));
  if (size_ > length) std::memmove(bytes_.data(), bytes_.data() + length, size_ - length);
  size_ -= length;
  searched_ = 0;
  return line;
}

uint8_t* LineBuffer::prepare(std::size_t bytes) {
  if (bytes_.size() < size_ + bytes) bytes_.resize(size_ + bytes);
  return bytes_.data() + size_;
}

void LineBuffer::commit(std::size_t bytes) { size_ = std::min(size_ + bytes, bytes_.size()); }

}  // namespace pavonar::net

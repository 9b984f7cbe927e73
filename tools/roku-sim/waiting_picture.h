#pragma once
// The broadcast's waiting picture ("PLEASE WAIT"), built into the program from the
// broadcast's bundle, so the receiver can tell it apart from pictures of the screen.

#include <cstddef>
#include <cstdint>

namespace pavonar::rokusim {

bool is_waiting_picture(const uint8_t* jpeg, std::size_t size);

}  // namespace pavonar::rokusim

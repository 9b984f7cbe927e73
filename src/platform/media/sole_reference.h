#pragma once
// Reusing an object that was shared by reference once everybody else has let go of it.

#include <atomic>
#include <memory>

namespace pavonar::media {

// True when `owner` is the only reference left to its object, so the caller may change the
// object: what every former holder did with it happens before what the caller does next.
//
// use_count() is a relaxed load. Every other holder let go through a release decrement of the
// same counter; those read-modify-writes form release sequences that end in the value 1 read
// here, so the acquire fence after the read synchronises with all of them. Nobody can take a
// new reference meanwhile, as the only one left is the caller's. (Holders must not keep weak
// references that they lock later; none of the objects reused this way is given out weakly.)
template <typename T>
bool is_sole_reference(const std::shared_ptr<T>& owner) {
  if (!owner || owner.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace pavonar::media

#pragma once
#include <mutex>

namespace pavonar::dispatch {

// Once-only initialisation: the first caller runs the block, every other caller waits for
// it and then returns without running its own.
using OnceToken = std::once_flag;

template <typename Fn>
void dispatch_once(OnceToken& token, Fn&& fn) {
  std::call_once(token, std::forward<Fn>(fn));
}

}  // namespace pavonar::dispatch

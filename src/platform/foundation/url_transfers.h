#pragma once
// The worker behind url_loading: one libcurl multi handle driven by one thread, started on
// first use and stopped when the process exits.

#include <functional>

#include "platform/foundation/url_loading.h"

namespace pavonar::foundation::url_transfers {

struct Result {
  HTTPURLResponsePtr response;
  DataPtr data;
  ErrorPtr error;
};
using Handler = std::function<void(Result)>;

// Starts the request; `done` runs exactly once, on the worker thread, unless the process
// exits first (then it never runs). False, and `done` dropped, once the worker has stopped.
bool start(URLRequest request, Handler done);

}  // namespace pavonar::foundation::url_transfers

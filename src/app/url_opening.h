#pragma once
// Opening web addresses and other apps' URL schemes through the running application; without
// one nothing opens. When nothing on the computer takes an address, the user is told so, with
// the address; a link without an address (its setting is missing) is told as well.

#include <functional>
#include <string>

namespace pavonar::app {

bool can_open_url(const std::string& url);
void open_url(const std::string& url);
// Opens the URL and says whether something took it: `opened` when it did; otherwise the user
// is told so, and `notOpened` runs once they have closed that notice.
void open_url_then(const std::string& url, std::function<void()> opened, std::function<void()> notOpened);
// Tells the user that nothing takes the URL (the platform says it cannot be opened), or that
// the link has none.
void tell_url_not_opened(const std::string& url);

}  // namespace pavonar::app

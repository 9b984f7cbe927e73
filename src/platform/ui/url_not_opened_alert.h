#pragma once
// What the user sees when nothing on this computer takes an address the app opens (no program
// for its scheme, or the desktop's opener fails), or when a link has no address at all: an
// alert over the key window that says so and shows the address, which can be selected and
// copied, with one button, "OK".

#include <functional>
#include <memory>
#include <string>

namespace pavonar::ui {

class AlertView;

inline constexpr const char* kUrlNotOpenedTitle = "Could Not Open";

// The alert's message for `url` (empty: the link has no address).
std::string url_not_opened_message(const std::string& url);

// Shows the alert; `closed` runs once its button was pressed. Without a key window nothing
// shows (the failure is logged) and `closed` runs at once, through the main queue.
std::shared_ptr<AlertView> show_url_not_opened(const std::string& url, std::function<void()> closed = {});

}  // namespace pavonar::ui

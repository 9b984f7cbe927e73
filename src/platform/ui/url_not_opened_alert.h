#pragma once
// What the user sees when nothing on this computer takes an address the app opens (no program
// for its scheme, or the desktop's opener fails): an alert over the key window that says so
// and shows the address, which can be selected and copied, with one button, "OK".

#include <functional>
#include <memory>
#include <string>

namespace pavonar::ui {

class AlertView;

inline constexpr const char* kUrlNotOpenedTitle = "Could Not Open";

// The alert's message for `url`.
std::string url_not_opened_message(const std::string& url);

// Shows the alert; `closed` runs once its button was pressed. Without a key window nothing
// shows and `closed` never runs (the opener has logged the failure).
std::shared_ptr<AlertView> show_url_not_opened(const std::string& url, std::function<void()> closed = {});

}  // namespace pavonar::ui

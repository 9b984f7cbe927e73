#pragma once
// The UDAP envelopes a Netcast TV is sent. Every value placed into one is XML-escaped, so no
// text from the user or from the TV can change an envelope's shape.

#include <cstdint>
#include <string>
#include <string_view>

namespace pavonar::services::netcast {

// Paths of the UDAP requests.
inline constexpr const char* kPairingPath = "/udap/api/pairing";
inline constexpr const char* kCommandPath = "/udap/api/command";
inline constexpr const char* kEventPath = "/udap/api/event";
inline constexpr const char* kDataPath = "/udap/api/data";
inline constexpr const char* kAppToAppPath = "/udap/api/apptoapp/data";
inline constexpr const char* kRoapCommandPath = "/roap/api/command";

// The name and app id of the sessions of media shown through the TV's renderer.
inline constexpr const char* kSmartShare = "SmartShare\u2122";

inline constexpr const char* kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string show_key_envelope();
std::string hello_envelope(std::string_view code, uint16_t port);
std::string byebye_envelope();
std::string key_envelope(int64_t code);
std::string cursor_visible_envelope(bool visible);
std::string touch_move_envelope(int64_t x, int64_t y);
std::string touch_wheel_envelope(bool down);
std::string touch_click_envelope();
std::string text_edited_envelope(std::string_view state, std::string_view text);
std::string app_execute_envelope(std::string_view auid, std::string_view name, std::string_view content_id);
std::string app_terminate_envelope(std::string_view auid, std::string_view name);
std::string app_store_search_envelope(std::string_view item_id);
std::string netflix_title_envelope(std::string_view content_id);
std::string channel_change_envelope(std::string_view major, std::string_view minor, std::string_view source_index,
                                    std::string_view physical_number);

}  // namespace pavonar::services::netcast

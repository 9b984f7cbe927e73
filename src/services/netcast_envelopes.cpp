#include "services/netcast_envelopes.h"

#include "discovery/tellmark_util.h"

namespace pavonar::services::netcast {
namespace {

using discovery::TellmarkUtil;

std::string esc(std::string_view value) { return TellmarkUtil::entityEncode(value); }

std::string envelope(std::string_view type, std::string_view name, const std::string& members = {}) {
  return "<envelope><api type=\"" + std::string(type) + "\"><name>" + std::string(name) + "</name>" + members +
         "</api></envelope>";
}

std::string element(std::string_view tag, std::string_view escaped_value) {
  return "<" + std::string(tag) + ">" + std::string(escaped_value) + "</" + std::string(tag) + ">";
}

}  // namespace

std::string show_key_envelope() { return envelope("pairing", "showKey"); }

std::string hello_envelope(std::string_view code, uint16_t port) {
  return envelope("pairing", "hello", element("value", esc(code)) + element("port", std::to_string(port)));
}

std::string byebye_envelope() { return envelope("pairing", "byebye", element("port", "8080")); }

std::string key_envelope(int64_t code) {
  return envelope("command", "HandleKeyInput", element("value", std::to_string(code)));
}

std::string cursor_visible_envelope(bool visible) {
  return envelope("event", "CursorVisible", element("value", visible ? "true" : "false") + element("mode", "auto"));
}

std::string touch_move_envelope(int64_t x, int64_t y) {
  return envelope("command", "HandleTouchMove", element("x", std::to_string(x)) + element("y", std::to_string(y)));
}

std::string touch_wheel_envelope(bool down) {
  return envelope("command", "HandleTouchWheel", element("value", down ? "down" : "up"));
}

std::string touch_click_envelope() { return envelope("command", "HandleTouchClick"); }

std::string text_edited_envelope(std::string_view state, std::string_view text) {
  return envelope("event", "TextEdited", element("state", esc(state)) + element("value", esc(text)));
}

std::string app_execute_envelope(std::string_view auid, std::string_view name, std::string_view content_id) {
  return envelope("command", "AppExecute",
                  element("auid", esc(auid)) + element("appname", esc(name)) + element("contentId", esc(content_id)));
}

std::string app_terminate_envelope(std::string_view auid, std::string_view name) {
  return envelope("command", "AppTerminate", element("auid", esc(auid)) + element("appname", esc(name)));
}

std::string app_store_search_envelope(std::string_view item_id) {
  return envelope("command", "SearchCMDPlaySDPContent",
                  "<content_type>4</content_type><conts_exec_type /><conts_plex_type_flag /><conts_search_id />"
                  "<conts_age>12</conts_age><exec_id />" +
                      element("item_id", esc(item_id)) + "<app_type>S</app_type>");
}

std::string netflix_title_envelope(std::string_view content_id) {
  // The catalog address of the title, percent-encoded as a whole, behind "-Q m=".
  const std::string catalog = "http://api.netflix.com/catalog/titles/movies/" + std::string(content_id) +
                              "&source_type=4&trackId=6054700&trackUrl=https://api.netflix.com/API_APP_ID_6261?#Search?";
  return envelope("command", "SearchCMDPlaySDPContent",
                  "<content_type>1</content_type><conts_exec_type>20</conts_exec_type>"
                  "<conts_plex_type_flag>N</conts_plex_type_flag><conts_search_id>2023237</conts_search_id>"
                  "<conts_age>18</conts_age><exec_id>netflix</exec_id>" +
                      element("item_id", esc("-Q m=" + TellmarkUtil::urlEncode(catalog))) + "<app_type></app_type>");
}

std::string channel_change_envelope(std::string_view major, std::string_view minor, std::string_view source_index,
                                    std::string_view physical_number) {
  return envelope("command", "HandleChannelChange",
                  element("major", esc(major)) + element("minor", esc(minor)) +
                      element("sourceIndex", esc(source_index)) + element("physicalNum", esc(physical_number)));
}

}  // namespace pavonar::services::netcast

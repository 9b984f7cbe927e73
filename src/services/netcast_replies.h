#pragma once
// Reading what a Netcast TV sends: the replies to UDAP requests (status, body, XML) and the
// events it posts. Everything here is outside input: a status outside 2xx never counts as
// success, a query reply that is not an XML document is a failure, and the XML reader's
// limits hold.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/app_info.h"
#include "discovery/blocks.h"
#include "discovery/tv_records.h"

namespace pavonar::services::netcast {

using discovery::ErrorPtr;
using discovery::ResponseObject;
using discovery::Text;

// How a reply body is read. The data queries' values sit in elements, so their replies must
// be documents. Every other reply (pairing, commands, events, the app-to-app data) is a
// document when it parses as one, else its text; a body that is not UTF-8 gives no value.
enum class ReplyKind { document, text };
ReplyKind reply_kind_for(std::string_view method, std::string_view url);

struct Reply {
  ErrorPtr error;        // set: the failure block gets it
  ResponseObject value;  // otherwise the complete block's object: a dictionary, a text, or null
};

// `body` is null when no data came at all (the transport then failed; this reads only
// answers). `content_length` is the reply's "Content-Length" header, when it has one.
Reply read_reply(long status, const std::optional<std::string>& content_length, std::string_view body,
                 ReplyKind kind);

// The member reached by following `path` from `object`; null when any step is missing or
// not a dictionary.
const nlohmann::ordered_json* member_at(const ResponseObject& object, std::initializer_list<const char*> path);
// The "text" of the element at `path`; none when missing.
Text text_at(const ResponseObject& object, std::initializer_list<const char*> path);
// A repeated element is a list, a single one a dictionary: both as a list of elements.
std::vector<nlohmann::ordered_json> elements_of(const nlohmann::ordered_json* member);

// Leading blanks, an optional sign, then digits, as far as they go; 0 without digits;
// values past the range are held at its ends.
int64_t integer_value(const Text& text);
// Yes when, after leading blanks, a sign and leading zeros, the first character is one of
// "YyTt" or a digit from 1 to 9.
bool bool_value(const Text& text);

discovery::AppInfoPtr app_info_from_element(const nlohmann::ordered_json& element);
discovery::ChannelInfoPtr channel_info_from_element(const nlohmann::ordered_json& element);

// Running and visible, from the app-to-app status text.
std::pair<bool, bool> app_state_from_text(const Text& text);
// The input list's app id: the decimal number in upper-case hexadecimal, zero-padded to 16.
std::string input_list_app_id(const std::string& reply);

// One event the TV posted: its name and value (envelope -> api), and the whole document.
struct Event {
  std::string name;
  Text value;
  nlohmann::ordered_json document;
};
// None when the body is not an XML document or names no event.
std::optional<Event> read_event(std::string_view body);

// The details of the errors this reader makes.
inline constexpr const char* kExpectedDataDetails = "Expected data from server, but did not receive any.";
inline constexpr const char* kNotXMLDetails = "The reply is not an XML document.";

}  // namespace pavonar::services::netcast

#pragma once
// The texts a UPnP AV renderer is spoken to in and the readings of its answers: SOAP
// envelopes, DIDL-Lite item metadata, faults, times and volumes. Pure functions, no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pavonar::services::dlna {

inline constexpr const char* kAVTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr const char* kRenderingControlType = "urn:schemas-upnp-org:service:RenderingControl:1";

using SoapArguments = std::vector<std::pair<std::string, std::string>>;

// Text made safe as XML character data or an attribute value: &, <, >, " and ' become
// entities; bytes that are not UTF-8 and characters XML 1.0 cannot carry (control
// characters other than tab, line feed and carriage return; U+FFFE, U+FFFF) become U+FFFD.
std::string xml_escape(std::string_view text);

// The envelope of one action: no white space between elements, every argument value
// escaped. `standalone` adds standalone="yes" to the XML declaration.
std::string soap_envelope(std::string_view serviceType, std::string_view action, const SoapArguments& arguments,
                          bool standalone = false);

// The SOAPAction header value: the service type, "#" and the action, in double quotes.
std::string soap_action(std::string_view serviceType, std::string_view action);

// DIDL-Lite documents of one item (values escaped; absent values are empty elements).
std::string didl_image(std::string_view title, std::string_view mimeType, std::string_view url);
std::string didl_media(std::string_view title, std::string_view description, std::string_view mimeType,
                       std::string_view url, std::string_view iconURL);

// A media MIME type as a renderer wants it ("audio/mp3" gives "audio/mpeg"), or none when it
// has no non-empty type and subtype.
std::optional<std::string> media_mime_type(std::string_view mimeType);

// The element <anything>:<name> in <x>:Envelope / <y>:Body of a reply dictionary, found by
// the endings of the keys in document order; null when absent.
const nlohmann::ordered_json* response_element(const nlohmann::ordered_json& reply, std::string_view name);

// The description of a SOAP fault in the reply: none when the reply holds no fault; the
// text of detail / <x>:UPnPError / <y>:errorDescription, or "Unknown UPnP error".
std::optional<std::string> fault_description(const nlohmann::ordered_json& reply);

// The text of `element[key]` ("text" of the child), or none.
std::optional<std::string> child_text(const nlohmann::ordered_json& element, std::string_view key);

// A renderer's number: leading blanks, an optional sign, then digits as far as they go; 0
// without digits, values past the range held at its ends.
long integer_value(std::string_view text);

// Seconds as "HH:MM:SS", rounded to the nearest second, halves away from zero; negative
// and non-finite times count as 0.
std::string string_for_time(double seconds);
// "H:MM:SS" (hours of any length, seconds may have a fraction) in seconds; 0 for anything
// else and for results of 0 or less.
double time_for_string(std::string_view text);

// A volume from 0.0 to 1.0 as the renderer's percent: rounded, halves away from zero, not
// clamped.
long desired_volume(float volume);

// The play state of a transport state text, as written (callers upper-case where wanted).
int play_state_for_transport_state(std::string_view state);

// The metadata dictionary ("title", "subtitle", "iconURL") of a DIDL-Lite text; an icon
// path that is not a loadable URL is put on `hostAndPort` ("192.168.1.30:49152").
nlohmann::ordered_json metadata_dictionary(std::string_view didl, std::string_view hostAndPort);

}  // namespace pavonar::services::dlna

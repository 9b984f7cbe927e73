#pragma once
// How the proxy server reads the receiver's request lines: one header line at a time, acting
// on four kinds of line, answering at the blank line.

#include <optional>
#include <string>
#include <string_view>

namespace pavonar::broadcast {

enum class LineKind { end_of_request, get, head, user_agent, sound, connection, other };

// Kind of one line (CR LF included), by case-insensitive search in this order:
// "GET ", "HEAD ", "User-Agent: ", "sound: 1"; exactly "\r\n" ends the request. A line
// that is none of these and begins with "Connection:" (any letter case) is the client's
// connection header.
LineKind classify_line(std::string_view line);

// Whether the client wants its connection closed after the response. A request line of
// HTTP/1.0 closes unless its header says keep-alive; any other keeps the connection unless
// its header says close.
bool closes_by_default(std::string_view request_line);
enum class ConnectionOption { none, close, keep_alive };
// The option a "Connection:" line names ("close" wins over "keep-alive").
ConnectionOption connection_option(std::string_view line);

// The request line as the connection keeps it: every " HTTP/1.1", then every "\r\n" removed.
std::string reduce_request_line(std::string_view line);

// The receiver's User-Agent text: the line with every "User-Agent: " removed.
std::string user_agent_text(std::string_view line);

enum class Response { audio, image, close };
// The response a request gets from its kept request line (none when no request line came).
Response response_for(const std::optional<std::string>& request_line);

// Every image response closes its connection when the receiver's User-Agent names firefox.
bool close_rule_holds(std::string_view model_version);

bool is_head_request(const std::optional<std::string>& request_line);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace pavonar::broadcast

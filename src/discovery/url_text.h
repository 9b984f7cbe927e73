#pragma once
// URLs are kept as absolute URL texts. These helpers check such a text and build request
// URLs from a base, as the services need them.

#include <optional>
#include <string>
#include <string_view>

namespace pavonar::discovery {

// The text when it is an absolute URL (scheme ":" and no blanks or control characters),
// else none.
std::optional<std::string> url_from_text(std::string_view text);

// `base` with one more path segment; the segment is added unchanged.
std::string url_by_appending_path_component(std::string_view base, std::string_view segment);

// `base` with its query replaced by `query`; characters a query cannot hold are escaped.
std::string url_with_query(std::string_view base, std::string_view query);

// The port written in an absolute URL text, or none when it names none (or is no URL).
std::optional<int> url_port(std::string_view url);

// Host and port of an absolute URL as written ("10.0.0.5:8008", "[::1]:8008", "tv.local"),
// without user information; none when the URL has no host.
std::optional<std::string> url_authority(std::string_view url);

}  // namespace pavonar::discovery

#pragma once
// What the receiver channel must see on the wire, byte for byte.

#include <string>

namespace pavonar::broadcast::test {

inline const std::string kAudioHeader =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Content-Type: audio/x-wav\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

}  // namespace pavonar::broadcast::test

/*
 * Builds the header text the server writes ahead of a picture or the sound stream. Both kinds
 * start from one status line and end with the blank line that separates header from body. The body
 * is not added here: the server writes it separately.
 */
#include "broadcast/proxy_responses.h"

#include "platform/log/log.h"

namespace pavonar::broadcast {
namespace {
std::string status_line() { return log::format("HTTP/1.1 %d %s\r\n", 200, "OK"); }
}  // namespace

std::string image_response_header(std::size_t content_length, bool close, bool sound_permission) {
  std::string h = status_line();
  h += "Access-Control-Allow-Origin: *\r\n";
  h += "Access-Control-Allow-Private-Network: true\r\n";
  h += "Content-Type: image/jpeg\r\n";
  // On a kept-alive connection this length alone tells the client where the picture ends.
  h += log::format("Content-Length: %lu\r\n", static_cast<unsigned long>(content_length));
  h += "Cache-Control: no-cache, no-store, must-revalidate\r\n";
  h += "Pragma: no-cache\r\n";
  h += "Expires: 0\r\n";
  h += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  h += "Sound: true\r\n";
  h += sound_permission ? "SoundPermission: true\r\n" : "SoundPermission: false\r\n";
  h += "\r\n";
  return h;
}

const std::string& audio_response_header() {
  // Built on the first call and reused, so the returned reference stays valid; the stream's end is
  // marked by closing the connection.
  static const std::string header = status_line() +
                                    "Access-Control-Allow-Origin: *\r\n"
                                    "Access-Control-Allow-Private-Network: true\r\n"
                                    "Content-Type: audio/x-wav\r\n"
                                    "Cache-Control: no-cache, no-store, must-revalidate\r\n"
                                    "Pragma: no-cache\r\n"
                                    "Expires: 0\r\n"
                                    "Connection: close\r\n"
                                    "\r\n";
  return header;
}

}  // namespace pavonar::broadcast

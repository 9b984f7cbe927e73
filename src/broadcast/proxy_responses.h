#pragma once
// The response headers the proxy server writes to the receiver channel, byte for byte.

#include <cstddef>
#include <string>

namespace pavonar::broadcast {

// Header of an image response: `close` picks "Connection: close" over keep-alive;
// `sound_permission` mirrors the sound switch.
std::string image_response_header(std::size_t content_length, bool close, bool sound_permission);

// Header of an audio (WAV stream) response; it has no Content-Length.
const std::string& audio_response_header();

}  // namespace pavonar::broadcast

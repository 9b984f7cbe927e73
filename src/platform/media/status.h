#pragma once
// Result codes of the media sessions: 0 is success, every failure is negative.

#include <cstdint>

namespace pavonar::media {

using Status = int32_t;

inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusParameterError = -17001;  // missing or unusable argument
inline constexpr Status kStatusInvalidSession = -17002;  // session invalidated
inline constexpr Status kStatusAllocationFailed = -17003;
inline constexpr Status kStatusFormatNotSupported = -17004;  // pixel format or size pairing
inline constexpr Status kStatusPropertyNotSupported = -17005;
inline constexpr Status kStatusEncoderFailed = -17006;

}  // namespace pavonar::media

#pragma once
// Decodes each picture the receiver gets, as the channel would before showing it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavonar::rokusim {

inline constexpr int kFrameWidth = 1280;
inline constexpr int kFrameHeight = 720;

class FrameCheck {
 public:
  FrameCheck();
  ~FrameCheck();
  FrameCheck(const FrameCheck&) = delete;
  FrameCheck& operator=(const FrameCheck&) = delete;

  // Empty when the bytes are a 1280x720 JPEG that decodes without a fault; else the reason.
  std::string problem(const uint8_t* jpeg, std::size_t size);
  // The capture stamp of the last picture that decoded, when it carries one.
  std::optional<uint64_t> stamp() const;

 private:
  void* decoder_;
  std::vector<uint8_t> pixels_;  // reused: decoding allocates nothing per picture
};

}  // namespace pavonar::rokusim

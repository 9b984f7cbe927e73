#pragma once
// One HTTP request to the simulated Roku's ECP port, bounded in time; what a test needs to
// compare answers byte for byte.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pavonar::test {

struct EcpReply {
  unsigned status = 0;
  std::string header;  // the status line and header lines, through the blank line
  std::string body;
  std::optional<std::string> field(const std::string& name) const;
};

// None when the connection fails, is closed without an answer or nothing comes in time.
std::optional<EcpReply> ecp_request(const std::string& address, uint16_t port, const std::string& method,
                                    const std::string& target,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace pavonar::test

#include "platform/net/wifi_network.h"

// linux/wireless.h brings linux/if.h, which cannot be mixed with net/if.h.
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/net/interface_addresses.h"

namespace pavonar::net {
namespace {

std::mutex source_mutex;
WifiNameSource installed_source;

std::optional<std::string> system_name_of(const std::string& role_name) {
  for (const auto& entry : interface_addresses()) {
    if (entry.name == role_name) return entry.system_name;
  }
  return std::nullopt;
}

std::optional<std::string> read_essid(const std::string& system_name) {
  if (system_name.empty() || system_name.size() >= IFNAMSIZ) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  iwreq request{};
  std::strncpy(request.ifr_name, system_name.c_str(), IFNAMSIZ - 1);
  request.u.essid.pointer = essid;
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  const int rc = ::ioctl(fd, SIOCGIWESSID, &request);
  ::close(fd);
  if (rc != 0 || request.u.essid.length == 0 || request.u.essid.length > IW_ESSID_MAX_SIZE) return std::nullopt;
  return std::string(essid, request.u.essid.length);
}

}  // namespace

std::optional<std::string> wifi_network_name(const std::string& role_name) {
  WifiNameSource source;
  {
    std::lock_guard lock(source_mutex);
    source = installed_source;
  }
  if (source) return source(role_name);
  const auto system_name = system_name_of(role_name);
  return system_name ? read_essid(*system_name) : std::nullopt;
}

void set_wifi_name_source(WifiNameSource source) {
  std::lock_guard lock(source_mutex);
  installed_source = std::move(source);
}

}  // namespace pavonar::net

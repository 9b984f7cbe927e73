/*
 * Finds the name of the Wi-Fi network behind an interface's role name, and whether the interface
 * is wireless, a cable or something else. Both queries copy their replacement source under
 * source_mutex and, when one is installed, return its answer alone. Otherwise the role name is
 * translated to the system name through interface_addresses(), and the kernel is asked by ioctl on
 * a socket opened for that one request. The link kind also looks in sysfs.
 */
#include "platform/net/wifi_network.h"

// linux/wireless.h brings linux/if.h, which cannot be mixed with net/if.h.
#include <linux/if_arp.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/net/interface_addresses.h"

namespace pavonar::net {
namespace {

std::mutex source_mutex;
WifiNameSource installed_source;
LinkKindSource installed_link_source;

std::optional<std::string> system_name_of(const std::string& role_name) {
  for (const auto& entry : interface_addresses()) {
    if (entry.name == role_name) return entry.system_name;
  }
  return std::nullopt;
}

// A socket's ioctl on the interface `system_name`; false when it fails.
template <class Request>
bool interface_ioctl(const std::string& system_name, unsigned long command, Request& request) {
  // A name has to fit ifr_name with its closing zero: at an IFNAMSIZ of 16, 15 characters pass and
  // 16 are refused. Cutting a longer name could ask about a different interface.
  if (system_name.empty() || system_name.size() >= IFNAMSIZ) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The copy leaves the last byte alone; it is zero because the callers value-initialize their
  // requests.
  std::strncpy(request.ifr_name, system_name.c_str(), IFNAMSIZ - 1);
  const int rc = ::ioctl(fd, command, &request);
  ::close(fd);
  return rc == 0;
}

std::optional<std::string> read_essid(const std::string& system_name) {
  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  iwreq request{};
  request.u.essid.pointer = essid;
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  if (!interface_ioctl(system_name, SIOCGIWESSID, request)) return std::nullopt;
  // The ioctl overwrites length with the size of the name it found. Zero means there is no name to
  // give, and the string is built from this length rather than up to a zero byte.
  if (request.u.essid.length == 0 || request.u.essid.length > IW_ESSID_MAX_SIZE) return std::nullopt;
  return std::string(essid, request.u.essid.length);
}

// Wi-Fi: the wireless extensions answer for it, or sysfs names its radio (drivers built
// without the extensions).
bool is_wireless(const std::string& system_name) {
  iwreq request{};
  if (interface_ioctl(system_name, SIOCGIWNAME, request)) return true;
  std::error_code error;
  const std::filesystem::path device = std::filesystem::path("/sys/class/net") / system_name;
  return std::filesystem::exists(device / "phy80211", error) || std::filesystem::exists(device / "wireless", error);
}

bool is_ethernet(const std::string& system_name) {
  ifreq request{};
  return interface_ioctl(system_name, SIOCGIFHWADDR, request) && request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
}

}  // namespace

std::optional<std::string> wifi_network_name(const std::string& role_name) {
  WifiNameSource source;
  {
    // Only the copy is made under the lock. The source runs after it is released, so it may itself
    // call set_wifi_name_source() without a deadlock.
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

LinkKind link_kind(const std::string& role_name) {
  LinkKindSource source;
  {
    std::lock_guard lock(source_mutex);
    source = installed_link_source;
  }
  if (source) return source(role_name);
  const auto system_name = system_name_of(role_name);
  if (!system_name || system_name->empty()) return LinkKind::other;
  // Wireless is asked first because Wi-Fi interfaces usually report ARPHRD_ETHER too; in the other
  // order they would count as cables.
  if (is_wireless(*system_name)) return LinkKind::wireless;
  return is_ethernet(*system_name) ? LinkKind::cable : LinkKind::other;
}

void set_link_kind_source(LinkKindSource source) {
  std::lock_guard lock(source_mutex);
  installed_link_source = std::move(source);
}

}  // namespace pavonar::net

/*
 * Works out which desktop backends can do screen casts, and where their logs are, from the
 * environment and files on disk, without asking the bus. Each `.portal` file is read line by line
 * into a PortalFile; screen_cast_backends() then filters these, drops repeated bus names and ranks
 * the rest by desktop. Desktop names are lowercased on both sides before they are compared.
 * Nothing is cached, so every call reads the files again.
 */
#include "platform/replaykit/portal_backend.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pavonar::replaykit {
namespace {

// The interface a desktop backend names in its .portal file when it does screen casts.
constexpr std::string_view kBackendScreenCast = "org.freedesktop.impl.portal.ScreenCast";

// Empty pieces are dropped: "a;;b;" gives "a" and "b", so the closing semicolon usual in these
// files adds no entry.
std::vector<std::string> split(const std::string& list, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::filesystem::path> data_folders(const char* below) {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::vector<std::filesystem::path> folders;
  // An empty XDG_DATA_DIRS counts as unset. The order of the folders is kept, because callers let
  // the earlier one win.
  for (const auto& dir : split(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':'))
    folders.push_back(std::filesystem::path(dir) / below);
  return folders;
}

std::vector<std::filesystem::path> portal_folders() {
  // When set, this one folder replaces the data folders; it is not searched in addition to them.
  if (const char* dir = std::getenv("XDG_DESKTOP_PORTAL_DIR"); dir && *dir) return {dir};
  return data_folders("xdg-desktop-portal/portals");
}

std::string lowercase(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

struct PortalFile {
  std::string bus_name;
  bool casts = false;
  std::vector<std::string> use_in;  // lowercase
};

// A file that cannot be opened gives an empty PortalFile, which the `casts` check in
// screen_cast_backends() then drops.
PortalFile read_portal_file(const std::filesystem::path& path) {
  PortalFile file;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("DBusName=", 0) == 0) file.bus_name = line.substr(9);
    if (line.rfind("Interfaces=", 0) == 0)
      for (const auto& one : split(line.substr(11), ';')) file.casts = file.casts || one == kBackendScreenCast;
    if (line.rfind("UseIn=", 0) == 0) file.use_in = split(lowercase(line.substr(6)), ';');
  }
  return file;
}

// Where `portal` is meant for the current desktop: the index of the first of the desktop's
// names it is meant for, or past them all.
std::size_t desktop_rank(const PortalFile& portal, const std::vector<std::string>& desktops) {
  // With desktops "ubuntu", "gnome" and a UseIn of "gnome" the rank is 1; with no match it is 2,
  // behind every match.
  for (std::size_t i = 0; i < desktops.size(); ++i)
    if (std::find(portal.use_in.begin(), portal.use_in.end(), desktops[i]) != portal.use_in.end()) return i;
  return desktops.size();
}

}  // namespace

std::vector<std::string> screen_cast_backends() {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  const auto desktops = split(lowercase(current ? current : ""), ':');
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const auto& folder : portal_folders()) {
    // Without exceptions: a folder that cannot be read is skipped, never the broadcast's end.
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->path().extension() == ".portal") files.push_back(it->path());
    std::sort(files.begin(), files.end());  // the folder's order is no order
    for (const auto& path : files) {
      const PortalFile portal = read_portal_file(path);
      const std::string& name = portal.bus_name;
      // A unique name such as ":1.5" passes g_dbus_is_name() too, so it is ruled out separately:
      // only a well-known name can be that of an installed backend.
      if (!portal.casts || !g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) continue;
      // The first file with a bus name wins, so a folder earlier in the list overrides a later
      // one.
      if (std::none_of(ranked.begin(), ranked.end(), [&](const auto& one) { return one.second == name; }))
        ranked.emplace_back(desktop_rank(portal, desktops), name);
    }
  }
  // Stable, so backends of equal rank stay in folder order, then file name order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& one : ranked) names.push_back(std::move(one.second));
  return names;
}

std::string backend_journal_command(const std::string& bus_name) {
  for (const auto& folder : data_folders("dbus-1/services")) {
    std::ifstream in(folder / (bus_name + ".service"));
    std::string unit;
    bool named = false;
    for (std::string line; std::getline(in, line);) {
      named = named || line == "Name=" + bus_name;
      if (line.rfind("SystemdService=", 0) == 0) unit = line.substr(15);
    }
    // A service file without a SystemdService line does not end the search; a later folder may
    // still name the unit.
    if (named && !unit.empty()) return "journalctl --user -u " + unit;
  }
  return "journalctl --user -b";
}

}  // namespace pavonar::replaykit

/*
 * Picks an unused time-stamped name next to a damaged file and renames the file to it.
 */
#include "platform/foundation/damaged_file.h"

#include <ctime>
#include <string>

namespace pavonar::foundation {
namespace {

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

}  // namespace

std::filesystem::path damaged_file_name(const std::filesystem::path& file) {
  std::string base = file.string() + "." + timestamp();
  std::filesystem::path target = base + ".damaged";
  std::error_code ec;
  // An error from exists() counts as a free name, so the loop ends instead of counting on.
  for (int n = 2; std::filesystem::exists(target, ec); ++n) target = base + "-" + std::to_string(n) + ".damaged";
  return target;
}

std::filesystem::path move_damaged_file_aside(const std::filesystem::path& file, std::error_code& error) {
  auto target = damaged_file_name(file);
  std::filesystem::rename(file, target, error);
  // An empty path tells the caller that the file was not moved.
  return error ? std::filesystem::path() : target;
}

}  // namespace pavonar::foundation

#pragma once
// A deliverable's bundle: its resource files, installed as share/pavonar/<deliverable> next
// to the programs' bin folder (PAVONAR_BUNDLE_ROOT overrides the share/pavonar folder).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavonar::foundation {

class Bundle {
 public:
  explicit Bundle(std::filesystem::path directory);
  // The bundle of the named deliverable.
  static Bundle for_deliverable(const std::string& deliverable);
  // The running program's bundle (set once by main()).
  static void set_main_deliverable(const std::string& deliverable);
  // Its name ("Pavonar" unless set).
  static std::string main_deliverable();
  static Bundle main();

  const std::filesystem::path& directory() const { return directory_; }
  // "<name>.<type>" in the bundle, or none when it is not there.
  std::optional<std::filesystem::path> path_for_resource(const std::string& name,
                                                         const std::string& type) const;
  // The whole file, or none when it is missing or unreadable.
  std::optional<std::vector<uint8_t>> read_resource(const std::string& name,
                                                    const std::string& type) const;
  // The project's version, e.g. "0.1.0".
  static std::string short_version();

  // One line for the person who started `program` when its bundle lacks any of `files`
  // (comma-separated names): what is missing, where it was looked for, what brings it back
  // and, when the whole folder is missing, what goes without it (`effect`). None when every
  // file is there.
  static std::optional<std::string> missing_report(const std::string& program, const std::string& deliverable,
                                                   std::string_view files, const std::string& effect);

 private:
  std::filesystem::path directory_;
};

}  // namespace pavonar::foundation

#pragma once
// Where the programs keep their files. PAVONAR_HOME=<dir> puts everything under one folder
// (settings in <dir>/settings, Documents in <dir>/<deliverable>/Documents, logs in
// <dir>/state); otherwise the XDG base directories are used.

#include <filesystem>
#include <string>

namespace pavonar::foundation::paths {

// Folder of the settings suites; created when missing.
std::filesystem::path settings_dir();
// Documents folder of a deliverable ("Pavonar", "PavonarBroadcast"); created when missing.
std::filesystem::path documents_dir(const std::string& deliverable);
// A deliverable's own data folder (parent of Documents); created when missing.
std::filesystem::path data_dir(const std::string& deliverable);

// Where the programs keep their logs ($XDG_STATE_HOME/pavonar, by default
// ~/.local/state/pavonar); created when missing.
std::filesystem::path state_dir();

}  // namespace pavonar::foundation::paths

#pragma once
// Files that turned out damaged are kept for inspection, not deleted: they move to a free
// name "<file>.<YYYYMMDD-HHMMSS>.damaged" beside the original ("-2", "-3", ... when taken).

#include <filesystem>
#include <system_error>

namespace pavonar::foundation {

std::filesystem::path damaged_file_name(const std::filesystem::path& file);

// Renames the file to damaged_file_name(file); the new name, or empty with `error` set.
std::filesystem::path move_damaged_file_aside(const std::filesystem::path& file, std::error_code& error);

}  // namespace pavonar::foundation

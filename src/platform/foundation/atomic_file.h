#pragma once
// Replacing a file so that a crash at any moment leaves either the old file or the complete
// new one: the text goes to a temporary file in the same folder, is flushed to disk, and is
// renamed over the file; then the folder is flushed so the rename itself lasts.
//
// The temporary is created with `mode` (less the umask) from its first byte, so a private
// file is never readable by others, not even for a moment.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace pavonar::foundation {

std::error_code write_file_atomically(const std::filesystem::path& file, std::string_view contents,
                                      mode_t mode = 0644);

// The same replacement without flushing anything to disk: readers still see the old file or
// the whole new one, never a mix, but a crash of the system may lose the change. For a file
// that counts only while its writer runs, where waiting for the disk would hold the writer up.
std::error_code write_file_atomically_unsynced(const std::filesystem::path& file, std::string_view contents,
                                               mode_t mode = 0644);

// Removes temporary files of earlier writers of `file` that ended before renaming them (a
// crash or a kill mid-write); temporaries of writers still running are kept.
void remove_abandoned_temporaries(const std::filesystem::path& file);

}  // namespace pavonar::foundation

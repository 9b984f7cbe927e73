/*
 * Keeps one restore token in a file and checks its form both when reading and when writing. load()
 * returns the token without its line end, or deletes a file it cannot use and returns an empty
 * string, which callers also get when there is no file. Write and delete errors are only logged.
 */
#include "platform/replaykit/restore_token_store.h"

#include <glib.h>

#include <fstream>

#include "platform/foundation/atomic_file.h"
#include "platform/log/log.h"

namespace pavonar::replaykit {
namespace {

// A kept token larger than this is not one.
constexpr std::size_t kTokenFileMaxBytes = 4096;

// What is wrong with the kept bytes, or nothing.
const char* token_problem(const std::string& bytes) {
  if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return "is not UTF-8 text";
  if (!is_restore_token(bytes)) return "is not a token the desktop gives";
  return nullptr;
}

}  // namespace

bool is_restore_token(const std::string& token) {
  // 8-4-4-4-12 hexadecimal digits, as g_uuid_string_random() writes them.
  if (token.size() != 36) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes belong at 8, 13, 18 and 23, and hexadecimal digits of either case everywhere else.
    if (dash ? token[i] != '-' : !g_ascii_isxdigit(token[i])) return false;
  }
  return true;
}

std::string RestoreTokenStore::load() const {
  std::error_code error;
  // The link itself is looked at, so a dangling one counts as present, fails to open and is
  // deleted.
  if (std::filesystem::symlink_status(file_, error).type() == std::filesystem::file_type::not_found)
    return {};
  std::ifstream in(file_, std::ios::binary);
  std::string bytes(kTokenFileMaxBytes + 1, '\0');
  if (in) in.read(bytes.data(), std::streamsize(bytes.size()));
  const char* problem = nullptr;
  // A file shorter than the buffer also sets the fail state, but together with end of file; that
  // is a normal read.
  if (!in && !in.eof()) {
    problem = "cannot be read";
  } else {
    bytes.resize(std::size_t(in.gcount()));
    // keep() adds this newline: 37 bytes are read and 36 remain to be checked.
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    problem = token_problem(bytes);
  }
  if (!problem) return bytes;
  log::nslog("The kept screen choice %s %s; deleting it and asking again", file_.c_str(), problem);
  forget();
  return {};
}

void RestoreTokenStore::keep(const std::string& token) const {
  if (!is_restore_token(token)) {
    log::warning("The desktop gave a screen choice of an unknown form; it is not kept");
    return;
  }
  // Owner-only from the first byte: the token brings the user's choice back without asking.
  if (auto error = foundation::write_file_atomically(file_, token + "\n", 0600))
    log::warning("Cannot keep the screen choice in %s: %s", file_.c_str(), error.message().c_str());
}

void RestoreTokenStore::forget() const {
  std::error_code error;
  // A file that is already gone is no error here.
  std::filesystem::remove(file_, error);
  if (error)
    log::warning("Cannot delete the kept screen choice %s: %s", file_.c_str(), error.message().c_str());
}

}  // namespace pavonar::replaykit

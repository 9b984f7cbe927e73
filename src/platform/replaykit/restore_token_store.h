#pragma once
// The screen choice the desktop's portal lets us keep: its restore token, in a file of its
// own readable only by the user, so that the "Screen Share" dialog comes only once. A kept
// token is checked before it goes out: one that cannot be read, is not UTF-8 text or is not
// of the portal's form is deleted and never sent.

#include <filesystem>
#include <string>

namespace pavonar::replaykit {

class RestoreTokenStore {
 public:
  explicit RestoreTokenStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The kept token, or empty when there is none (a damaged one is deleted, with a log line).
  std::string load() const;
  // Keeps `token` (the portal's new one), or says in the log why it cannot.
  void keep(const std::string& token) const;
  // Deletes the kept token: the desktop did not take it.
  void forget() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// Whether `token` has the form of the restore tokens the portal hands out (a UUID in text,
// "0f9c1a52-4c5e-4c1d-9c55-7a2f3b1e8d10"); anything else is damaged.
bool is_restore_token(const std::string& token);

}  // namespace pavonar::replaykit

// The atomic writer: a private file is private from its first byte, also where an earlier
// writer left a temporary of a wider mode behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/atomic_file.h"
#include "support/test_support.h"

using namespace pavonar;

namespace {

mode_t mode_of(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AtomicFile, WritesWithTheModeAskedFromTheFirstByte) {
  // Nothing masked: the mode the writer creates its temporary with is the file's.
  const mode_t old_mask = ::umask(0);
  struct Case {
    const char* what;
    bool stale_temporary;  // an earlier writer of this pid left one, readable by all
    bool existing_file;    // the file is there, readable by all
  };
  const Case cases[] = {
      {"a new file", false, false},
      {"a stale temporary", true, false},
      {"a file readable by all", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = test::home() / "private";
    const std::filesystem::path temporary = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    std::filesystem::remove(file);
    if (c.stale_temporary) {
      std::ofstream(temporary) << "left behind";
      ::chmod(temporary.c_str(), 0644);
    }
    if (c.existing_file) {
      std::ofstream(file) << "old";
      ::chmod(file.c_str(), 0644);
    }
    ASSERT_FALSE(foundation::write_file_atomically(file, "secret\n", 0600));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(test::file_contents(file), "secret\n");
    EXPECT_FALSE(std::filesystem::exists(temporary));
  }
  // Without a mode, a file anyone may read, as before.
  const auto shared = test::home() / "shared";
  ASSERT_FALSE(foundation::write_file_atomically(shared, "text\n"));
  EXPECT_EQ(mode_of(shared), 0644u);
  ::umask(old_mask);
}

}  // namespace

#include <cstdlib>

#include "support/test_support.h"

namespace pavonar::test {

std::filesystem::path home() {
  const char* h = std::getenv("PAVONAR_HOME");
  return h ? std::filesystem::path(h) : std::filesystem::path();
}

std::filesystem::path bin_dir() {
  const char* b = std::getenv("PAVONAR_BIN_DIR");
  return b ? std::filesystem::path(b) : std::filesystem::path();
}

}  // namespace pavonar::test

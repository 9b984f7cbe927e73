// Where files live: settings and Documents folders, and bundle resources.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace pavonar::foundation {
namespace {

namespace fs = std::filesystem;

TEST(Paths, PavonarHomeHoldsEverything) {
  fs::path home = test::home();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(paths::settings_dir(), home / "settings");
  EXPECT_EQ(paths::data_dir("PavonarBroadcast"), home / "PavonarBroadcast");
  EXPECT_EQ(paths::documents_dir("PavonarBroadcast"), home / "PavonarBroadcast" / "Documents");
  EXPECT_TRUE(fs::is_directory(home / "PavonarBroadcast" / "Documents"));

  UserDefaults::suite("group.pavonar")->set_bool("roku.gai", true);
  EXPECT_TRUE(fs::is_regular_file(home / "settings" / "group.pavonar.sqlite"));
}

TEST(Paths, XdgFoldersWithoutPavonarHome) {
  fs::path root = test::home();
  test::ScopedEnv no_home("PAVONAR_HOME", std::nullopt);
  {
    test::ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
    test::ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(paths::settings_dir(), root / "config" / "pavonar");
    EXPECT_EQ(paths::documents_dir("Pavonar"), root / "data" / "pavonar" / "Pavonar" / "Documents");
    EXPECT_TRUE(fs::is_directory(root / "data" / "pavonar" / "Pavonar" / "Documents"));
  }
  // Unset, empty or relative XDG variables mean the defaults below HOME.
  test::ScopedEnv user_home("HOME", (root / "user").string());
  test::ScopedEnv config("XDG_CONFIG_HOME", "");
  test::ScopedEnv data("XDG_DATA_HOME", "relative/path");
  EXPECT_EQ(paths::settings_dir(), root / "user" / ".config" / "pavonar");
  EXPECT_EQ(paths::data_dir("Pavonar"), root / "user" / ".local" / "share" / "pavonar" / "Pavonar");
}

TEST(Bundle, ResourcesByNameAndType) {
  fs::path root = test::home() / "share";
  fs::create_directories(root / "PavonarBroadcast" / "folder.jpg");
  std::ofstream(root / "PavonarBroadcast" / "1x1.jpg", std::ios::binary) << std::string("\xFF\xD8\x00\xFF\xD9", 5);
  std::ofstream(root / "PavonarBroadcast" / "README") << "plain";
  test::ScopedEnv bundle_root("PAVONAR_BUNDLE_ROOT", root.string());

  Bundle bundle = Bundle::for_deliverable("PavonarBroadcast");
  EXPECT_EQ(bundle.directory(), root / "PavonarBroadcast");
  EXPECT_EQ(bundle.path_for_resource("1x1", "jpg"), root / "PavonarBroadcast" / "1x1.jpg");
  EXPECT_EQ(bundle.read_resource("1x1", "jpg"), (std::vector<uint8_t>{0xFF, 0xD8, 0x00, 0xFF, 0xD9}));
  EXPECT_EQ(bundle.read_resource("README", ""), (std::vector<uint8_t>{'p', 'l', 'a', 'i', 'n'}));
  EXPECT_EQ(bundle.path_for_resource("dummy_please_wait_1280x720", "jpg"), std::nullopt);
  EXPECT_EQ(bundle.read_resource("dummy_please_wait_1280x720", "jpg"), std::nullopt);
  EXPECT_EQ(bundle.read_resource("folder", "jpg"), std::nullopt);

  Bundle::set_main_deliverable("PavonarBroadcast");
  EXPECT_EQ(Bundle::main().directory(), root / "PavonarBroadcast");
}

TEST(Bundle, FoundNextToTheProgramWithoutOverride) {
  test::ScopedEnv bundle_root("PAVONAR_BUNDLE_ROOT", std::nullopt);
  fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(Bundle::for_deliverable("Pavonar").directory(),
            (exe.parent_path().parent_path() / "share" / "pavonar" / "Pavonar").lexically_normal());
  EXPECT_EQ(Bundle::short_version(), PAVONAR_VERSION);
}

}  // namespace
}  // namespace pavonar::foundation

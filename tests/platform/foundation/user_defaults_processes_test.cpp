// Settings shared between processes: defaults_tool (built with this test) is the other
// process, as the broadcast extension is for the app.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"

extern char** environ;

namespace pavonar::foundation {
namespace {

constexpr const char* kGroupSuite = "group.pavonar";

struct Child {
  pid_t pid = -1;
  int input = -1;   // the child's standard input; closing it releases --wait-stdin
  int output = -1;  // the child's standard output
};

Child spawn_tool(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> all{PAVONAR_DEFAULTS_TOOL, kGroupSuite};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  int rc = posix_spawn(&child.pid, PAVONAR_DEFAULTS_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.input = in[1];
  child.output = out[0];
  if (rc != 0) child.pid = -1;
  return child;
}

// Waits for the child; its exit status and what it printed.
std::pair<int, std::string> finish(Child& child) {
  if (child.input >= 0) close(child.input);
  std::string printed;
  char buffer[4096];
  ssize_t n;
  while ((n = read(child.output, buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<size_t>(n));
  close(child.output);
  int status = -1;
  if (child.pid > 0) waitpid(child.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

std::pair<int, std::string> run_tool(const std::vector<std::string>& args) {
  Child child = spawn_tool(args);
  return finish(child);
}

// A defaults_tool that keeps the suite open and runs one command per line sent to it.
class Peer {
 public:
  Peer() : child_(spawn_tool({"--lines"})) {}
  ~Peer() { finish(child_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Runs one command; its answer line ("ok" once a put or set has returned).
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(child_.input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return "(not sent)";
    std::string answer;
    char c;
    while (read(child_.output, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }

 private:
  Child child_;
};

// Threads that keep reading the given keys of a suite until the object goes away.
class BusyReaders {
 public:
  BusyReaders(std::shared_ptr<UserDefaults> defaults, std::vector<std::string> keys, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, defaults, keys] {
        while (!stop_)
          for (const auto& key : keys) defaults->object_for_key(key);
      });
    }
  }
  ~BusyReaders() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The extension opens the suite once and must see the app's later writes at its next read;
// the app must see what the extension wrote.
TEST(UserDefaultsProcesses, WriteCommittedInOneProcessIsSeenByTheNextReadInTheOther) {
  auto held = UserDefaults::suite(kGroupSuite);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 0);

  ASSERT_EQ(run_tool({"set", "roku.quality", "75", "set", "roku.audio", "true"}).first, 0);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 75);
  EXPECT_TRUE(held->bool_for_key("roku.audio"));

  ASSERT_EQ(run_tool({"set", "roku.quality", "25", "set", "roku.audio", "null"}).first, 0);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 25);
  EXPECT_FALSE(held->bool_for_key("roku.audio"));

  held->set_string("roku.deviceID", "192.168.1.20");
  ASSERT_TRUE(held->synchronize());
  auto [status, printed] = run_tool({"get", "roku.deviceID", "get", "roku.modelName"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "\"192.168.1.20\"\nabsent\n");
}

// The extension reads its held suite all the time (the proxy server reads "roku.audio" for
// every image) while the app writes. The first read after a write has returned must see it,
// whatever other threads read meanwhile, also when the writer keeps its suite open and does
// not synchronize, so that its one write to the log is all that tells of the change.
TEST(UserDefaultsProcesses, NextReadSeesEveryWriteOfAProcessThatKeepsTheSuiteOpen) {
  auto held = UserDefaults::suite(kGroupSuite);
  Peer app;
  BusyReaders readers(held, {"roku.quality", "roku.audio"}, 2);
  for (int n = 1; n <= 200; ++n) {
    const bool audio = n % 2 == 1;
    ASSERT_EQ(app.ask("put roku.quality " + std::to_string(n)), "ok");
    ASSERT_EQ(held->integer_for_key("roku.quality"), n);
    ASSERT_EQ(app.ask(std::string("put roku.audio ") + (audio ? "true" : "null")), "ok");
    ASSERT_EQ(held->bool_for_key("roku.audio"), audio) << "after write " << n;
    ASSERT_EQ(held->bool_for_key("roku.audio"), audio) << "after write " << n;
  }
}

// The settings folder is removed and made again by the other program while the suite is
// held: the suite follows the new file and goes on seeing later writes to it.
TEST(UserDefaultsProcesses, SettingsFolderMadeAgainWhileHeldIsFollowed) {
  auto held = UserDefaults::suite(kGroupSuite);
  ASSERT_EQ(run_tool({"set", "roku.quality", "75"}).first, 0);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 75);

  std::filesystem::remove_all(paths::settings_dir());
  ASSERT_EQ(run_tool({"set", "roku.quality", "25"}).first, 0);
  EXPECT_EQ(held->integer_for_key("roku.quality"), 25);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(run_tool({"set", "roku.quality", std::to_string(n)}).first, 0);
    EXPECT_EQ(held->integer_for_key("roku.quality"), n);
    EXPECT_EQ(held->integer_for_key("roku.quality"), n);
  }
}

// Two other processes and two threads of this one write different keys at the same moment:
// every write survives.
TEST(UserDefaultsProcesses, ConcurrentWritersOfDifferentKeysLoseNothing) {
  constexpr int kKeys = 300;
  auto defaults = UserDefaults::suite(kGroupSuite);  // the file exists before the race starts
  Child a = spawn_tool({"--wait-stdin", "fill", "a", std::to_string(kKeys)});
  Child b = spawn_tool({"--wait-stdin", "fill", "b", std::to_string(kKeys)});
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);

  close(a.input);
  close(b.input);
  a.input = b.input = -1;
  std::vector<std::thread> writers;
  for (const char* prefix : {"c", "d"}) {
    writers.emplace_back([&defaults, prefix] {
      for (int n = 0; n < kKeys; ++n) defaults->set_integer(prefix + std::to_string(n), n);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(finish(a).first, 0);
  EXPECT_EQ(finish(b).first, 0);

  auto fresh = UserDefaults::suite(kGroupSuite);
  int missing = 0;
  for (const char* prefix : {"a", "b", "c", "d"}) {
    for (int n = 0; n < kKeys; ++n) {
      auto value = fresh->object_for_key(prefix + std::to_string(n));
      if (!value || *value != n) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

// Both programs write the same key; the later write wins.
TEST(UserDefaultsProcesses, LastWriteOfTheSameKeyWins) {
  auto app = UserDefaults::suite(kGroupSuite);
  app->set_bool("roku.isSoundSupporedByReceiver", false);
  ASSERT_EQ(run_tool({"set", "roku.isSoundSupporedByReceiver", "true"}).first, 0);
  EXPECT_TRUE(app->bool_for_key("roku.isSoundSupporedByReceiver"));
  app->set_bool("roku.isSoundSupporedByReceiver", false);
  EXPECT_EQ(run_tool({"get", "roku.isSoundSupporedByReceiver"}).second, "false\n");
}

}  // namespace
}  // namespace pavonar::foundation

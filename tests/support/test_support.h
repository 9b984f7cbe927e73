#pragma once
// Helpers shared by the tests: bounded waits instead of sleeps, and the test's own home.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace pavonar::test {

// Polls `condition` until it holds or `timeout` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `block` on the main queue and waits for it to finish (bounded).
void run_on_main(const std::function<void()>& block);

// The PAVONAR_HOME of the running test (fresh for each test).
std::filesystem::path home();

// <build>/bin, where the programs are.
std::filesystem::path bin_dir();

// The whole file's bytes; empty when it cannot be read.
std::string file_contents(const std::filesystem::path& path);

}  // namespace pavonar::test

#pragma once
// Shared pieces of the UI tests: a controller that records its life cycle, a window with
// such a root, and a way to let the Qt loop run for a while.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/transition.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/test_support.h"

namespace pavonar::ui::testing {

using Events = std::shared_ptr<std::vector<std::string>>;

// Appends "<name>:<hook>" to a shared list for each hook called.
class RecordingController : public ViewController {
 public:
  RecordingController(std::string name, Events events) : name_(std::move(name)), events_(std::move(events)) {}
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("viewWillAppear"); }
  void viewDidAppear(bool) override { note("viewDidAppear"); }
  void viewWillDisappear(bool) override { note("viewWillDisappear"); }
  void viewDidDisappear(bool) override { note("viewDidDisappear"); }
  void viewDidLayoutSubviews() override { note("viewDidLayoutSubviews"); }
  void awakeFromNib() override { note("awakeFromNib"); }
  void note(const std::string& what) { if (events_) events_->push_back(name_ + ":" + what); }

 private:
  std::string name_;
  Events events_;
};

// Lets the Qt loop run for `duration` (for checks that something did not happen).
inline void run_loop_for(std::chrono::milliseconds duration) {
  test::wait_until([] { return false; }, duration);
}

// A shown window whose root is a recording controller named "root"; animations off.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_animations_enabled(false);
    events = std::make_shared<std::vector<std::string>>();
    root = std::make_shared<RecordingController>("root", events);
    window = std::make_shared<Window>();
    window->set_root_view_controller(root);
    window->make_key_and_visible();
    ASSERT_TRUE(test::wait_until([&] { return seen("root:viewDidAppear"); }));
    events->clear();
  }
  void TearDown() override { set_animations_enabled(true); }

  bool seen(const std::string& event) const {
    return std::find(events->begin(), events->end(), event) != events->end();
  }
  std::shared_ptr<RecordingController> make(const std::string& name) {
    return std::make_shared<RecordingController>(name, events);
  }

  Events events;
  std::shared_ptr<RecordingController> root;
  std::shared_ptr<Window> window;
};

}  // namespace pavonar::ui::testing

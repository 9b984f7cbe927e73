/*
 * Feeds window, focus and lock inputs to an ApplicationStateTracker and checks the changes it
 * reports and the state it ends in after each step. Each case is a list of steps run on one
 * tracker, so every step builds on the ones before it. In the cases, the state is active when the
 * window is shown and focused in an unlocked session, and background when it is hidden or locked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/application_state.h"

namespace pavonar::ui {
namespace {

using Change = ApplicationStateChange;

std::string name(Change change) {
  switch (change) {
    case Change::will_resign_active: return "resign";
    case Change::did_enter_background: return "background";
    case Change::will_enter_foreground: return "foreground";
    case Change::did_become_active: return "active";
  }
  return "?";
}

struct Step {
  // A word outside this list would match no branch in the test and leave the tracker untouched.
  const char* input;  // "shown", "hidden", "focus", "blur", "lock", "unlock", "end"
  std::vector<std::string> changes;
  ApplicationState state;
};

struct Case {
  const char* title;
  std::vector<Step> steps;
};

// GoogleTest finds this function by its name and prints the title in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class StateSteps : public ::testing::TestWithParam<Case> {};

TEST_P(StateSteps, DesktopInputsBecomeThePhonesStateChanges) {
  std::vector<std::string> changes;
  ApplicationStateTracker tracker([&](Change change) { changes.push_back(name(change)); });
  EXPECT_EQ(tracker.state(), ApplicationState::inactive);  // launching
  for (const Step& step : GetParam().steps) {
    // Cleared per step, so each comparison covers the changes of that input alone, in order. An
    // empty list means the input must report nothing.
    changes.clear();
    std::string input = step.input;
    if (input == "shown") tracker.set_window_shown(true);
    if (input == "hidden") tracker.set_window_shown(false);
    if (input == "focus") tracker.set_window_focused(true);
    if (input == "blur") tracker.set_window_focused(false);
    if (input == "lock") tracker.set_session_locked(true);
    if (input == "unlock") tracker.set_session_locked(false);
    if (input == "end") tracker.terminate();
    EXPECT_EQ(changes, step.changes) << step.input;
    EXPECT_EQ(tracker.state(), step.state) << step.input;
  }
}

using S = ApplicationState;
// Leaving the active state passes through resign: hiding a focused window gives resign, then
// background. From inactive there is nothing to resign, so a lock gives background alone. Focus
// gained while locked is remembered, and unlock then leads straight to active.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateSteps,
    ::testing::Values(
        Case{"launch, focus, lose focus",
             {{"shown", {}, S::inactive}, {"focus", {"active"}, S::active}, {"blur", {"resign"}, S::inactive}}},
        Case{"minimise and restore while focused",
             {{"shown", {}, S::inactive},
              {"focus", {"active"}, S::active},
              {"hidden", {"resign", "background"}, S::background},
              {"shown", {"foreground", "active"}, S::active}}},
        Case{"locked session sends a shown window to the background",
             {{"shown", {}, S::inactive},
              {"lock", {"background"}, S::background},
              {"focus", {}, S::background},
              {"unlock", {"foreground", "active"}, S::active}}},
        Case{"focus before the window shows",
             {{"focus", {"background"}, S::background}, {"shown", {"foreground", "active"}, S::active}}},
        Case{"the end goes to the background once and stays",
             {{"shown", {}, S::inactive},
              {"focus", {"active"}, S::active},
              {"end", {"resign", "background"}, S::background},
              {"shown", {}, S::background},
              {"end", {}, S::background}}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "launch, focus, lose focus"
      // becomes "launch__focus__lose_focus". The cast is needed because isalnum is undefined for
      // negative char values.
      for (const char* c = info.param.title; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace pavonar::ui

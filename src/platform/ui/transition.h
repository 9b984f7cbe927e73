#pragma once
// How presented views come and go. Only the pixels move: the views' state (frame, alpha) is
// already final when a transition starts. `done` always runs later on the main queue, also
// without animation, so callers see one order of events either way.

#include <functional>

namespace pavonar::ui {

class View;

enum class Transition { slide_in, slide_out, fade_in, fade_out };

void run_transition(View& view, Transition transition, bool animated, std::function<void()> done);

// Animations can be switched off (tests do): transitions then end at the next loop turn.
void set_animations_enabled(bool enabled);
bool animations_enabled();

}  // namespace pavonar::ui

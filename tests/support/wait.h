// How long a test waits. Every wait is for an event or a recorded fact and
// is bounded only against a hang; no step waits longer than STEP_SECONDS, so
// a broken step fails within half a minute, and a passing one waits out no
// time limit at all.
#pragma once

#include <functional>

constexpr double STEP_SECONDS = 30;

// Polls `condition` every 20 ms for up to `seconds`; true once it holds.
bool WaitUntil(const std::function<bool()>& condition, double seconds = 10);

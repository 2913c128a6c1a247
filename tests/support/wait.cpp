/*
 * Checks the condition, gives up once a steady-clock deadline has passed, and otherwise sleeps
 * briefly and tries again until it holds.
 */
#include "support/wait.h"

#include <chrono>
#include <thread>

// The condition runs before the clock is read, so it is tried at least once even when seconds is
// 0.
bool WaitUntil(const std::function<bool()>& condition, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

/*
 * Checks a condition every ten milliseconds against a steady-clock deadline.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace zl::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last check, since the condition may have come true after the loop tested it.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zl::test

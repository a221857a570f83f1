#pragma once

#include <chrono>
#include <functional>

namespace zl::test {

// Polls `condition` until it holds or `timeout` passes. Tests wait for conditions, never sleep.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zl::test

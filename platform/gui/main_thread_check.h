#pragma once

// Windows, menus and controls belong to the main thread; a worker that reaches one is a fault
// that debug builds stop at once, naming the call.

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/run_loop.h"

namespace zl::gui {

inline void AssertMainThread(const char* call = __builtin_FUNCTION()) {
#ifndef NDEBUG
    if (!IsMainThread()) {
        std::fprintf(stderr, "window layer called off the main thread: %s\n", call);
        std::abort();
    }
#else
    (void)call;
#endif
}

}  // namespace zl::gui

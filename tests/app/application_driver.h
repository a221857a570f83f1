#pragma once

#include <string>
#include <vector>

namespace zl::test {

// What zlsend printed and how it ended.
struct Sent {
    int exitCode = -1;
    std::string output;
};

// Runs the zlsend built with the application, as a script would, and waits for it.
Sent Zlsend(const std::vector<std::string>& arguments);

}  // namespace zl::test

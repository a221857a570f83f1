#include "tests/app/application_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl::test {

Sent Zlsend(const std::vector<std::string>& arguments) {
    static int count = 0;
    const auto output = SandboxRoot() / ("zlsend" + std::to_string(++count) + ".out");
    std::vector<std::string> argv{ZLSEND_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess sender;
    EXPECT_TRUE(sender.Start(argv, output));
    int status = 0;
    EXPECT_TRUE(sender.WaitForExit(std::chrono::seconds(60), &status));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(output)};
}

}  // namespace zl::test

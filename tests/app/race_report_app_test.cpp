// Under ThreadSanitizer (make tsan), a race between a worker and a main-thread handler that Qt's
// event loop runs is still reported: the suppressions of tests/support/tsan.supp leave out what
// happens inside Qt, never our code that Qt calls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <thread>

namespace zl {
namespace {

#if defined(__SANITIZE_THREAD__)
int gUnlockedField = 0;

[[noreturn]] void WriteFromAWorkerAndFromAQtHandler() {
    int argc = 1;
    char name[] = "race";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::thread worker([] { gUnlockedField = 1; });
    QTimer::singleShot(20, &app, [&app] {
        gUnlockedField = 2;
        app.quit();
    });
    app.exec();
    worker.join();
    // ThreadSanitizer turns the status of a process that reported into 66 when it exits.
    std::exit(0);
}
#endif

TEST(ThreadSanitizerSuppressions, ARaceInAHandlerRunByQtsEventLoopIsReported) {
#if defined(__SANITIZE_THREAD__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WriteFromAWorkerAndFromAQtHandler(), ::testing::ExitedWithCode(66),
                "SUMMARY: ThreadSanitizer: data race [^\n]*race_report_app_test\\.cpp");
#else
    GTEST_SKIP() << "only a ThreadSanitizer build reports races";
#endif
}

}  // namespace
}  // namespace zl

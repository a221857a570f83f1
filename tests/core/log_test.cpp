#include "core/log.h"

#include <gtest/gtest.h>
#include <regex>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

TEST(Log, EntriesAreAppendedInTheirFormatOnlyOnce) {
    const auto file = test::SandboxRoot() / "Zephlow Log.txt";
    SetLogFile(file);
    AddLogMessage(false, "Application startup successful\r");
    AddLogMessage(true, "disk full");
    ASSERT_TRUE(FlushLog());
    AddLogMessage(false, "Application Quitting\r");
    ASSERT_TRUE(FlushLog());
    ASSERT_TRUE(FlushLog());

    const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})";
    const std::regex expected(date + "\rApplication startup successful\r\r\r" +  //
                              date + "\rError occured:disk full\r\r" +           //
                              date + "\rApplication Quitting\r\r\r");
    EXPECT_TRUE(std::regex_match(test::ReadWholeFile(file), expected));
}

TEST(Log, UnwritableFileKeepsEntriesForTheNextFlush) {
    SetLogFile(test::SandboxRoot() / "missing-folder" / "log.txt");
    AddLogMessage(false, "kept");
    EXPECT_FALSE(FlushLog());
    const auto file = test::SandboxRoot() / "log.txt";
    SetLogFile(file);
    EXPECT_TRUE(FlushLog());
    EXPECT_NE(test::ReadWholeFile(file).find("\rkept\r\r"), std::string::npos);
}

}  // namespace
}  // namespace zl

/*
 * Checks the log through the file it writes and the in-memory list of entries. SetLogFile picks
 * the target, AddLogMessage only queues, and FlushLog writes what is pending. The tests share the
 * process's log state, so each one sets its own file before adding entries.
 */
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
    // Nothing is pending here, so this flush must succeed without writing. The full-string match
    // below would fail if any entry appeared twice.
    ASSERT_TRUE(FlushLog());

    const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})";
    // An entry is the date, a return, the message and two returns. A message with its own final
    // return therefore ends in three, and true as the first argument adds the "Error occured:"
    // prefix.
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

TEST(Log, OnlyTheNewestEntriesAreKeptAndOneEntrySaysHowManyWent) {
    const auto file = test::SandboxRoot() / "log.txt";
    SetLogFile(test::SandboxRoot() / "missing-folder" / "log.txt");
    SetLogEntriesKept(3);
    for (int i = 0; i < 8; ++i) {
        AddLogMessage(false, "unwritten " + std::to_string(i));
    }
    // With room for 3 of 8 entries, numbers 0 to 4 are lost before any write succeeds, hence the 5
    // in the file's notice.
    EXPECT_FALSE(FlushLog());
    SetLogFile(file);
    ASSERT_TRUE(FlushLog());
    for (int i = 0; i < 3; ++i) {
        AddLogMessage(false, "written " + std::to_string(i));
    }
    ASSERT_TRUE(FlushLog());

    const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})";
    std::string expected = date + "\r5 older log entries were dropped unwritten\r\r";
    for (const std::string line :
         {"unwritten 5", "unwritten 6", "unwritten 7", "written 0", "written 1", "written 2"}) {
        expected += date + "\r" + line + "\r\r";
    }
    EXPECT_TRUE(std::regex_match(test::ReadWholeFile(file), std::regex(expected)))
        << test::ReadWholeFile(file);

    std::vector<std::string> window;
    for (const LogEntry& entry : CopyLogEntries()) {
        window.push_back(entry.message);
    }
    // The window counts every entry pushed out, written or not: 8 + 3 added, 3 kept, 8 gone.
    EXPECT_EQ(window, (std::vector<std::string>{"8 older log entries are no longer kept here",
                                                "written 0", "written 1", "written 2"}));
}

}  // namespace
}  // namespace zl

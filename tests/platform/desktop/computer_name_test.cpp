/*
 * Checks how a machine's display name is read from a file of KEY=value lines, and that the machine
 * running the tests has some name.
 */
#include "platform/desktop/computer_name.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace {

TEST(ComputerName, PrettyHostNameIsReadUnquotedFromMachineInfo) {
    struct Case {
        std::string file;
        std::optional<std::string> name;
    };
    // Quotes around a value are removed and escaped quotes inside it kept as plain ones. An empty
    // value counts as no name, quoted or not.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Study\n", "Study"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's \\\"Mac\\\" Book\"\n", "Anna's \"Mac\" Book"},
        {"PRETTY_HOSTNAME='Büro'\n", "Büro"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"CHASSIS=desktop\n", std::nullopt},
    };
    const auto file = zl::test::SandboxRoot() / "machine-info";
    for (const Case& c : cases) {
        zl::test::WriteWholeFile(file, c.file);
        EXPECT_EQ(zl::PrettyHostNameFrom(file), c.name) << c.file;
    }
    // A missing file is no error, just no name.
    EXPECT_EQ(zl::PrettyHostNameFrom(zl::test::SandboxRoot() / "missing"), std::nullopt);
}

TEST(ComputerName, ThereIsOneOnThisMachine) {
    const auto name = zl::ComputerName();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
}

}  // namespace

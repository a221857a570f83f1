/*
 * Tests finding a running process by its signature, which is kept in a file that names the
 * process. Registering writes the file, a lookup checks it against the live process, and
 * unregistering ends the match.
 */
#include "core/process_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zl {
namespace {

TEST(ProcessLookupTest, FindsARegisteredLiveProcessOnly) {
    EXPECT_EQ(FindProcessBySignature(FourCC("Zeph")), procNotFound);
    ASSERT_EQ(RegisterProcessSignature(FourCC("Zeph")), noErr);
    pid_t pid = 0;
    EXPECT_EQ(FindProcessBySignature(FourCC("Zeph"), &pid), noErr);
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(FindProcessBySignature(FourCC("MACS")), procNotFound);

    // A pid that now belongs to another process (another start time) is not ours.
    std::ofstream(ProcessSignatureFile(FourCC("Zeph"))) << getpid() << " 1\n";
    EXPECT_EQ(FindProcessBySignature(FourCC("Zeph")), procNotFound);
    std::ofstream(ProcessSignatureFile(FourCC("Zeph"))) << "garbage";
    EXPECT_EQ(FindProcessBySignature(FourCC("Zeph")), procNotFound);

    // Registering again replaces the garbage, so the last lookup fails because of the
    // unregistering alone.
    ASSERT_EQ(RegisterProcessSignature(FourCC("Zeph")), noErr);
    UnregisterProcessSignature(FourCC("Zeph"));
    EXPECT_EQ(FindProcessBySignature(FourCC("Zeph")), procNotFound);
}

}  // namespace
}  // namespace zl

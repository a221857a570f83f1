/*
 * Checks that four-character codes agree between the compile-time and run-time forms, and that
 * errno values map to the expected result codes.
 */
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

#include <gtest/gtest.h>
#include <cerrno>

namespace zl {
namespace {

TEST(FourCharCode, CompileTimeAndRunTimeFormsAgree) {
    // The first character goes into the highest byte: K is 0x4B.
    static_assert(FourCC("KWIN") == 0x4B57494E);
    FourCharCode parsed = 0;
    ASSERT_TRUE(ParseFourCC("AEh ", parsed));
    EXPECT_EQ(parsed, FourCC("AEh "));
    EXPECT_EQ(FourCCToString(FourCC("ZLDc")), "ZLDc");
    // Exactly four characters are accepted; a trailing space counts as one of them.
    EXPECT_FALSE(ParseFourCC("ABC", parsed));
    EXPECT_FALSE(ParseFourCC("ABCDE", parsed));
}

TEST(ResultCodes, ErrnoMapsByName) {
    const struct {
        int err;
        OSStatus expected;
    } cases[] = {
        {0, noErr},          {ENOENT, fnfErr},          {EEXIST, dupFNErr},    {ENOTDIR, dirNFErr},
        {EXDEV, diffVolErr}, {EACCES, afpAccessDenied}, {EISDIR, notAFileErr}, {ENOSPC, dskFulErr},
        {EPIPE, ioErr}};
    for (const auto& c : cases) {
        EXPECT_EQ(OSStatusFromErrno(c.err), c.expected) << "errno " << c.err;
    }
}

}  // namespace
}  // namespace zl

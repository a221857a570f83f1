/*
 * Checks that registering and then posting two notices with no server leaves one ordinary log
 * entry in total, not one per call.
 */
#include "core/growl_notices.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace zl {
namespace {

TEST(GrowlNotices, WithoutServerOnlyOneLogLine) {
    RegisterWithGrowl();
    PostGrowlNotice(kNoticeDownloadFailed, "Download failed", "file.zip");
    PostGrowlNotice(kNoticeDownloadComplete, "Download is complete", "file.zip");
    const auto entries = CopyLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].isError);
}

}  // namespace
}  // namespace zl

/*
 * Pins the build number, so raising it means editing this test too.
 */
#include "core/version.h"

#include <gtest/gtest.h>

TEST(Version, BuildNumber) {
    EXPECT_EQ(zl::kBuildNumber, 3011);
}

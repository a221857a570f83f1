// The set of pieces: which seams are empty, and what a call through an empty one does.
#include "core/services.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/null_services.h"

namespace zl {
namespace {

bool Names(const std::vector<std::string>& seams, const std::string& seam) {
    return std::find(seams.begin(), seams.end(), seam) != seams.end();
}

TEST(ServiceSet, NamesTheSeamsWithoutAPiece) {
    EXPECT_TRUE(NullServices().MissingSeams().empty());
    ServiceSet partial;
    partial.Install(std::make_shared<NullQueue>());
    const std::vector<std::string> missing = partial.MissingSeams();
    EXPECT_FALSE(partial.Complete());
    EXPECT_TRUE(Names(missing, "zl::MainList"));
    EXPECT_TRUE(Names(missing, "zl::UploadQueue"));
    EXPECT_FALSE(Names(missing, "zl::QueueView")) << "the queue's piece fills it";
}

TEST(ServiceSetDeathTest, ACallAfterTheReleaseNamesItsSeamAndStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ReleaseServices();
            Service<MainList>().ClearSearchField();
        },
        "No piece is installed for the seam zl::MainList");
}

}  // namespace
}  // namespace zl

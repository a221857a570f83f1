#include "queue/filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/prefs/user_defaults.h"
#include "queue_fixture.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

class FiltersTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        home_ = std::getenv("HOME");
        fs::create_directories(Downloads());
        UseFilters(true);
        LoadFilters(Value());
    }
    static void UseFilters(bool on) {
        UserDefaults::Standard().Set("use filters", Value::Boolean(on));
    }
    fs::path Downloads() const { return home_ / "Downloads"; }
    static fs::path MakeFile(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << file.filename().string();
        return file;
    }
    // A finished element whose file lies at `file`.
    DownloadQueueElement& Finished(const fs::path& file) {
        DownloadQueueElement& element = Add("http://a.example/" + file.filename().string());
        RemoveFromQueueOrder(element);
        element.status = ElementStatus::kFinished;
        RecordFinishedFile(element, MakeFile(file));
        return element;
    }
    static std::vector<DownloadFilter> Edited(std::vector<DownloadFilter> filters) {
        gRefileAfterFilterChange = true;
        return filters;
    }
    fs::path home_;
};

TEST_F(FiltersTest, DefaultsAndStoredEntries) {
    ASSERT_EQ(gFilters.size(), 5u);
    EXPECT_EQ(gFilters[2]->name, "Images");
    EXPECT_EQ(FindFilterForFile("a.png")->name, "Images");
    EXPECT_EQ(FindFilterForFile("photo.JPG"), nullptr);  // case counts
    EXPECT_EQ(FindFilterForFile("a.zip"), nullptr);
    UseFilters(false);
    EXPECT_EQ(FindFilterForFile("a.png"), nullptr);

    const Value stored = Value::MakeArray({
        Value::MakeDictionary({{"name", Value::String("Music")},
                               {"extensions", Value::MakeArray({Value::String(".ogg")})}}),
        Value::MakeDictionary({}),
        Value::MakeDictionary({{"name", Value::String("Music")},
                               {"extensions", Value::MakeArray({Value::String(".flac")})},
                               {"relative", Value::Boolean(false)}}),
    });
    LoadFilters(stored);
    ASSERT_EQ(gFilters.size(), 2u);
    EXPECT_EQ(gFilters[0]->extensions, std::vector<std::string>{".flac"});  // the last one
    EXPECT_FALSE(gFilters[0]->relative);
    EXPECT_EQ(gFilters[1]->name, "F");
    EXPECT_TRUE(gFilters[1]->relative);
    EXPECT_TRUE(gFilters[1]->extensions.empty());
    LoadFilters(CopyFiltersForPrefs());
    EXPECT_EQ(gFilters[0]->name, "Music");
    EXPECT_FALSE(gFilters[0]->relative);
}

TEST_F(FiltersTest, ResolveFolderResults) {
    fs::path folder;
    EXPECT_EQ(ResolveFilterFolder(Downloads(), folder, "Images", true), noErr);
    EXPECT_EQ(folder, Downloads() / "Images");
    EXPECT_TRUE(fs::is_directory(folder));

    EXPECT_EQ(ResolveFilterFolder(Downloads(), folder, "~/Downloads/Pictures", false), noErr);
    EXPECT_EQ(folder, home_ / "Downloads/Pictures");
    EXPECT_TRUE(fs::is_directory(folder));

    MakeFile(Downloads() / "plain");
    EXPECT_EQ(ResolveFilterFolder(Downloads(), folder, "plain", true), noErr);
    EXPECT_EQ(folder, Downloads());
    EXPECT_EQ(ResolveFilterFolder(Downloads(), folder, (Downloads() / "plain").string(), false),
              dupFNErr);
    EXPECT_EQ(folder, Downloads());
    EXPECT_EQ(ResolveFilterFolder(Downloads(), folder, "plain/below", true), fnfErr);
    EXPECT_EQ(folder, Downloads());
}

TEST_F(FiltersTest, RefilingNumbersClashingNames) {
    MakeFile(Downloads() / "Archives/a.zip");
    MakeFile(Downloads() / "Archives/README");
    DownloadQueueElement& first = Finished(Downloads() / "a.zip");
    DownloadQueueElement& readme = Finished(Downloads() / "README");
    SetFilters(Edited({{"Archives", {".zip", "README"}, true}}));
    EXPECT_EQ(*ResolveItemAlias(first), Downloads() / "Archives/a.1.zip");
    EXPECT_EQ(*ResolveItemAlias(readme), Downloads() / "Archives/README.1");
    EXPECT_FALSE(gRefileAfterFilterChange);

    DownloadQueueElement& second = Finished(Downloads() / "a.zip");
    SetFilters(Edited({{"Archives", {".zip", "README"}, true}}));
    EXPECT_EQ(*ResolveItemAlias(second), Downloads() / "Archives/a.2.zip");
    // Already filed: left where it is, not renamed again.
    EXPECT_EQ(*ResolveItemAlias(first), Downloads() / "Archives/a.1.zip");
}

TEST_F(FiltersTest, RefilingFollowsTheFilterAndLeavesOtherFilesAlone) {
    DownloadQueueElement& image = Finished(Downloads() / "Images/p.png");
    DownloadQueueElement& moved = Finished(home_ / "Elsewhere/q.png");
    DownloadQueueElement& own = Finished(home_ / "Own/r.png");
    own.destination = FileRef::Create(home_ / "Own");

    // A renamed filter: files leave its former folder for the new one.
    auto images = *gFilters[2];
    images.relative = false;
    images.name = (home_ / "Pics").string();
    SetFilters(Edited({images}));
    EXPECT_EQ(*ResolveItemAlias(image), home_ / "Pics/p.png");

    UseFilters(false);  // everything goes back to the default folder
    SetFilters(Edited({images}));
    EXPECT_EQ(*ResolveItemAlias(image), Downloads() / "p.png");
    EXPECT_EQ(*ResolveItemAlias(moved), home_ / "Elsewhere/q.png");
    EXPECT_EQ(*ResolveItemAlias(own), home_ / "Own/r.png");

    const auto kept = gFilters[0];
    SetFilters({{images.name, {".png"}, true}});
    EXPECT_EQ(gFilters[0], kept);  // same name: the row's record stays, with the new flag
    EXPECT_TRUE(kept->relative);
    EXPECT_EQ(*ResolveItemAlias(image), Downloads() / "p.png");  // no re-file flag
}

}  // namespace
}  // namespace zl

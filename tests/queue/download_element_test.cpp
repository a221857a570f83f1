#include "queue/download_element.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <fstream>
#include <functional>

#include "queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// The UID rule computed independently: OpenSSL's MD5 over up-time and previous candidate.
std::uint32_t ExpectedUID(std::uint64_t uptime, std::uint32_t previous) {
    unsigned char buffer[12];
    for (int i = 0; i < 8; ++i) {
        buffer[i] = static_cast<unsigned char>(uptime >> (56 - 8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        buffer[8 + i] = static_cast<unsigned char>(previous >> (24 - 8 * i));
    }
    unsigned char digest[MD5_DIGEST_LENGTH];
    EVP_Digest(buffer, sizeof buffer, digest, nullptr, EVP_md5(), nullptr);
    return (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
           (std::uint32_t{digest[2]} << 8) | digest[3];
}

using ElementTest = test::QueueTest;

// The numbers that the queue file and the scripting replies carry.
static_assert(kActiveStatuses == ElementStatuses::FromBits(0xC));
static_assert(kInactiveStatuses == ElementStatuses::FromBits(0x1F0));
static_assert(kQueueableStatuses == ElementStatuses::FromBits(0x1E0));
static_assert(kHoldableStatuses == ElementStatuses::FromBits(0x1D0));
static_assert(RawStatus(ElementStatus::kDownloading) == 4 &&
              RawStatus(ElementStatus::kFinished) == 256);
static_assert((ElementFlag::kNameChosen | ElementFlag::kPeerOwnURL).ToBits() == 0x11);

// A set of one kind takes no value of another kind, nor a bare number.
template <typename Set, typename Value>
constexpr bool kCanAsk = requires(Set set, Value value) {
    set.HasAny(value);
};
static_assert(kCanAsk<ElementStatuses, ElementStatus>);
static_assert(!kCanAsk<ElementStatuses, ElementFlag>);
static_assert(!kCanAsk<ElementFlags, ElementStatus>);
static_assert(!kCanAsk<ElementStatuses, int>);

TEST_F(ElementTest, UIDIsTheDigestOfUptimeAndPreviousCandidate) {
    constexpr std::uint64_t kUptime = 0x0123456789ABCDEFull;
    SetUptimeSource([] { return kUptime; });
    const std::uint32_t first = ExpectedUID(kUptime, 0);
    EXPECT_EQ(NewItemUID(), first);

    // The up-time stands still, so the next UID is drawn again from the taken candidate.
    DownloadQueueElement& element = Add("http://a.example/one.zip");
    EXPECT_EQ(element.uid, first);
    const std::uint32_t second = NewItemUID();
    EXPECT_EQ(second, ExpectedUID(kUptime, first));
    EXPECT_NE(second, first);
}

TEST_F(ElementTest, RenumberingAndCollectionOnMixedStatuses) {
    DownloadQueueElement& a = Add("http://a.example/a.zip");
    DownloadQueueElement& b = Add("http://a.example/b.zip");
    DownloadQueueElement& c = Add("http://a.example/c.zip");
    DownloadQueueElement& d = Add("http://a.example/d.zip");
    EXPECT_EQ(gQueueOrder, (std::vector<std::uint32_t>{a.uid, b.uid, c.uid, d.uid}));
    EXPECT_EQ(d.queuePosition, 4);

    b.status = ElementStatus::kHeld;
    RemoveFromQueueOrder(b);
    c.status = ElementStatus::kFinished;
    RemoveFromQueueOrder(c);
    EXPECT_EQ(gQueuedCount, 2);
    EXPECT_EQ(a.queuePosition, 1);
    EXPECT_EQ(d.queuePosition, 2);

    std::swap(gQueueOrder[0], gQueueOrder[1]);
    RenumberQueuePositions(0, gQueueOrder.size());
    EXPECT_EQ(d.queuePosition, 1);
    EXPECT_EQ(a.queuePosition, 2);
    EXPECT_EQ(CompareItemQueuePositions(d.uid, a.uid), -1);
    RenumberQueuePositions(0, 0);  // nothing at all

    std::vector<std::uint32_t> uids;
    std::vector<DownloadQueueElement*> elements;
    EXPECT_EQ(
        CollectItemsWithStatus(ElementStatus::kQueued | ElementStatus::kFinished, &uids, &elements),
        3);
    EXPECT_EQ(elements.size(), 3u);
    EXPECT_EQ(CollectItemsWithStatus(kActiveStatuses, &uids, &elements), 0);
    EXPECT_TRUE(uids.empty());
    EXPECT_TRUE(elements.empty());

    CreateFolder(kFirstUserFolder, "Mine");
    AddItemToFolder(c, kFirstUserFolder);
    EXPECT_EQ(CollectItemsWithStatus(kInactiveStatuses, &uids, nullptr, kFirstUserFolder), 1);
    EXPECT_EQ(uids, std::vector<std::uint32_t>{c.uid});
}

TEST_F(ElementTest, SearchAndURLCopies) {
    DownloadQueueElement& element = Add("http://al:secret@a.example/Archive.ZIP");
    AddMirrorsToItem(*CreateMirrorListFromText("ftp://mirror.example/archive.zip", std::nullopt),
                     element);
    EXPECT_TRUE(ItemMatchesSearchText(element, ""));
    EXPECT_TRUE(ItemMatchesSearchText(element, "zip"));
    EXPECT_TRUE(ItemMatchesSearchText(element, "MIRROR"));
    EXPECT_FALSE(ItemMatchesSearchText(element, "tar"));
    EXPECT_EQ(CopyItemURLs(element),
              "http://al:secret@a.example/Archive.ZIP\rftp://mirror.example/archive.zip");
    EXPECT_EQ(CopyItemURLsWithoutCredentials(element),
              "http://a.example/Archive.ZIP\rftp://mirror.example/archive.zip");
}

TEST_F(ElementTest, FinishedFileIsFollowedOrForgotten) {
    const auto folder = test::SandboxRoot() / "done";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "file.zip") << "data";
    DownloadQueueElement& element = Add("http://a.example/file.zip");
    RecordFinishedFile(element, folder / "file.zip");

    std::filesystem::rename(folder / "file.zip", folder / "renamed.zip");
    const auto* found = ResolveItemAlias(element);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / "renamed.zip");

    std::filesystem::remove(folder / "renamed.zip");
    EXPECT_EQ(ResolveItemAlias(element), nullptr);
    EXPECT_FALSE(element.completeFile);
    EXPECT_FALSE(element.completeURL);
}

// A finished file an hour old, so that a file made in its place by the test differs by time.
fs::path WriteOldFile(const fs::path& file, const std::string& bytes) {
    test::WriteWholeFile(file, bytes);
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    return file;
}

// What took the finished file's place, and whether the lookup still takes it for that file.
struct PlaceTaken {
    const char* what;
    std::function<void(const fs::path& file)> change;
    std::optional<std::string> found;  // the name it is found under, none when gone
};

// A file found again, at its path as in its folder, is proved to be the finished file: a file
// made since, under its name or on its inode, is not it.
TEST_F(ElementTest, AFileFoundAgainIsProvedToBeTheFinishedFile) {
    const fs::path folder = test::SandboxRoot() / "proved";
    const auto replace = [](const fs::path& file, const std::string& bytes) {
        fs::remove(file);
        test::WriteWholeFile(file, bytes);  // on ext4 mostly on the inode just freed
    };
    const std::vector<PlaceTaken> cases = {
        {"renamed", [](const fs::path& f) { fs::rename(f, f.parent_path() / "new.bin"); },
         "new.bin"},
        {"removed, a smaller file made in its place",
         [&](const fs::path& f) { replace(f, "secret"); }, std::nullopt},
        {"removed, a file of its size made in its place",
         [&](const fs::path& f) { replace(f, "private!"); }, std::nullopt},
        {"removed, a file of its size and time made under another name",
         [&](const fs::path& f) {
             const auto time = fs::last_write_time(f);
             fs::remove(f);
             test::WriteWholeFile(f.parent_path() / "secret.txt", "private!");
             fs::last_write_time(f.parent_path() / "secret.txt", time);
         },
         std::nullopt},
        {"written over in place", [](const fs::path& f) { test::WriteWholeFile(f, "private!"); },
         std::nullopt},
        {"renamed, a file of its size made under the old name",
         [](const fs::path& f) {
             fs::rename(f, f.parent_path() / "kept.bin");
             test::WriteWholeFile(f, "private!");
         },
         "kept.bin"},
        {"replaced by a dangling link",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_symlink(f.parent_path() / "nowhere", f);
         },
         std::nullopt},
    };
    for (const PlaceTaken& place : cases) {
        SCOPED_TRACE(place.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        DownloadQueueElement& element = Add("http://a.example/film.bin");
        element.fileSize = 8;
        RecordFinishedFile(element, WriteOldFile(folder / "film.bin", "filmdata"));
        place.change(folder / "film.bin");
        const fs::path* found = ResolveItemAlias(element);
        if (place.found) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, folder / *place.found);
            EXPECT_EQ(test::ReadWholeFile(*found), "filmdata");
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_FALSE(element.completeFile);
        }
    }
}

// A reference stored by an earlier build has no stamp: the download's size is its proof.
TEST_F(ElementTest, AnEarlierBuildsReferenceIsProvedByTheDownloadsSize) {
    const fs::path folder = test::SandboxRoot() / "earlier";
    fs::create_directories(folder);
    DownloadQueueElement& element = Add("http://a.example/film.bin");
    element.fileSize = 8;
    element.completeFile = FileRef::Create(WriteOldFile(folder / "film.bin", "filmdata"));
    element.completeURL = folder / "film.bin";
    ASSERT_TRUE(ResolveItemAlias(element));
    EXPECT_TRUE(element.completeStamp) << "proved once, then by its stamp";

    element.completeStamp.reset();
    test::WriteWholeFile(folder / "film.bin", "secret");
    EXPECT_EQ(ResolveItemAlias(element), nullptr);

    // One sent without a length has its bytes done for its size.
    DownloadQueueElement& unsized = Add("http://a.example/chunked.bin");
    unsized.fileSize = -1;
    unsized.progress = 7;
    unsized.completeFile = FileRef::Create(WriteOldFile(folder / "chunked.bin", "chunked"));
    unsized.completeURL = folder / "chunked.bin";
    EXPECT_TRUE(ResolveItemAlias(unsized));
}

// A file moved out of its folder is not found; moved back to its old path it is found again.
TEST_F(ElementTest, AFileMovedOutAndBackIsFoundAtItsOldPath) {
    const fs::path folder = test::SandboxRoot() / "back";
    fs::create_directories(folder / "elsewhere");
    DownloadQueueElement& element = Add("http://a.example/film.bin");
    RecordFinishedFile(element, WriteOldFile(folder / "film.bin", "filmdata"));
    fs::rename(folder / "film.bin", folder / "elsewhere/film.bin");
    EXPECT_EQ(ResolveItemAlias(element), nullptr);
    EXPECT_FALSE(element.completeFile);

    fs::rename(folder / "elsewhere/film.bin", folder / "film.bin");
    const fs::path* found = ResolveItemAlias(element);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / "film.bin");
    EXPECT_TRUE(element.completeFile);
}

}  // namespace
}  // namespace zl

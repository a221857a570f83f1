#include "queue/download_element.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <fstream>

#include "queue_fixture.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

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
    element.completeFile = FileRef::Create(folder / "file.zip");
    element.completeURL = folder / "file.zip";

    std::filesystem::rename(folder / "file.zip", folder / "renamed.zip");
    const auto* found = ResolveItemAlias(element);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder / "renamed.zip");

    std::filesystem::remove(folder / "renamed.zip");
    EXPECT_EQ(ResolveItemAlias(element), nullptr);
    EXPECT_FALSE(element.completeFile);
    EXPECT_FALSE(element.completeURL);
}

}  // namespace
}  // namespace zl

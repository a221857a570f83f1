/*
 * Checks how browser plug-in claims are written into, and taken back out of, a flat byte buffer of
 * Internet Config map entries, and how that buffer is stored. Entry and Join build a mapping, the
 * functions under test edit it in place, and ListMapEntries then parses the result into views that
 * hold offsets into the same bytes. ClaimOf uses such a view to read the claim block in an entry's
 * extended data. Views have to be listed again after each edit, since an inserted block shifts the
 * entries behind it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/standard_folders.h"
#include "platform/internetconfig/map_entries.h"
#include "platform/internetconfig/mapping_store.h"
#include "platform/internetconfig/plugin_mappings.h"

namespace zl::ic {
namespace {

// Builds the bytes of one entry, with the MIME type doubling as the entry name. The result of
// MakeMapEntry is dereferenced unchecked, so pass only values it can encode.
Bytes Entry(std::string extension, std::string mimeType, std::uint32_t flags = 5,
            Bytes extendedData = {}, FourCharCode postCreator = kUnknownType) {
    NewMapEntry entry;
    entry.extension = std::move(extension);
    // Copied here because the next line moves the same string away; swapping the two would leave
    // the MIME type unspecified.
    entry.mimeType = mimeType;
    entry.entryName = std::move(mimeType);
    entry.flags = flags;
    entry.postCreator = postCreator;
    entry.extendedData = std::move(extendedData);
    return *MakeMapEntry(entry);
}

Bytes Join(std::initializer_list<Bytes> entries) {
    Bytes out;
    for (const Bytes& entry : entries) {
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

// The handler and the name of an entry's block at the end of its extended data.
struct Claim {
    std::uint16_t handler;
    std::string name;
};
// Walks the blocks from the extended data to the end of the entry and returns the first one of
// type msft, or nullopt. The view must come from this very mapping, as its offsets mean nothing in
// other bytes.
std::optional<Claim> ClaimOf(const Bytes& mapping, const MapEntryView& entry) {
    const std::size_t extended = entry.offset + entry.extendedOffset;
    const std::size_t end = entry.offset + entry.totalLength;
    // A block is looked at only if 50 bytes remain, the size of a claim record, which keeps the
    // fixed offsets below inside the entry. The step is the block's own length: a 60-byte block at
    // 100 leads on to 160.
    for (std::size_t at = extended; at + 50 <= end; at += ReadU32(mapping, at + 4)) {
        if (ReadU32(mapping, at) == kMsftBlockType) {
            const std::size_t length = mapping[at + 12];
            return Claim{ReadU16(mapping, at + 10),
                         std::string(reinterpret_cast<const char*>(&mapping[at + 13]), length)};
        }
        // Type and length alone take 8 bytes, so a smaller length is damage, and a length of 0
        // would keep the loop on the same block forever. The check runs before the loop takes its
        // step.
        if (ReadU32(mapping, at + 4) < 8) {
            break;
        }
    }
    return std::nullopt;
}

TEST(MsftBlock, IsTheFiftyBytesTheSetUpWrites) {
    const Bytes block = MakeMsftBlock(kBrowserPluginMappingName);
    ASSERT_EQ(block.size(), 50u);
    EXPECT_EQ(ReadU32(block, 0), FourCC("msft"));
    EXPECT_EQ(ReadU32(block, 4), 50u);
    EXPECT_EQ(ReadU16(block, 8), 2);
    EXPECT_EQ(ReadU16(block, 10), 2);
    // The name has 22 characters, and the length byte counts the NUL too. The name field runs from
    // byte 13 to byte 43, since the next value starts at 44.
    EXPECT_EQ(block[12], 23);  // the name and the NUL it counts
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[13]), 23),
              std::string("Zephlow Browser Plugin") + '\0');
    EXPECT_EQ(ReadU32(block, 44), 1u);
    EXPECT_EQ(ReadU16(block, 48), 0);
}

TEST(AddPluginFileMapping, InstallingTwiceAddsNoSecondBlock) {
    Bytes mapping = Join({Entry(".zip", "application/zip"), Entry(".txt", "text/plain")});
    AddPluginFileMapping(mapping, "zip", "application/zip");
    const Bytes once = mapping;
    // One claim adds exactly 50 bytes, all in the .zip entry. The extension is passed without its
    // dot, yet it matches the stored ".zip".
    ASSERT_EQ(once.size(),
              Join({Entry(".zip", "application/zip"), Entry(".txt", "text/plain")}).size() + 50);
    AddPluginFileMapping(mapping, "zip", "application/zip");
    EXPECT_EQ(mapping, once);
    const auto entries = ListMapEntries(mapping);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(ClaimOf(mapping, entries[0])->handler, kPluginHandler);
    EXPECT_FALSE(ClaimOf(mapping, entries[1]));
    EXPECT_EQ(entries[1].mimeType, "text/plain");  // the entry after it moved intact
}

TEST(AddPluginFileMapping, AnotherTypeOfTheSameExtensionGetsANewEntryBesideIt) {
    // The same extension with another MIME type is no match, so the old entry keeps its bytes and
    // the claim goes into a new entry behind it.
    const Bytes before = Entry(".gz", "application/x-gzip");
    Bytes mapping = before;
    AddPluginFileMapping(mapping, "gz", "application/gzip");
    ASSERT_GT(mapping.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mapping.begin()));
    const auto entries = ListMapEntries(mapping);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].extension, ".gz");
    EXPECT_EQ(entries[1].mimeType, "application/gzip");
    EXPECT_EQ(entries[1].entryName, "application/gzip");
    EXPECT_EQ(entries[1].flags, kMapBinaryFlag | kMapDataForkFlag);
    EXPECT_EQ(entries[1].fileType, kUnknownType);
    EXPECT_EQ(entries[1].postCreator, kUnknownType);
    // The fixed part, then strings that each carry a length byte: ".gz" takes 4, two empty ones 1
    // each, and the 16 letters of "application/gzip" 17, twice. With the 50-byte block that makes
    // 112.
    EXPECT_EQ(entries[1].totalLength, 22u + 4 + 1 + 1 + 17 + 17 + 50);
    EXPECT_EQ(ClaimOf(mapping, entries[1])->name, std::string(kBrowserPluginMappingName) + '\0');
}

TEST(AddPluginFileMapping, AFirstBlockOfAnotherTypeHasItsDataOverwritten) {
    Bytes other(60, 0xAB);
    // Gives the filler a valid header, a type and its true length of 60, so that it reads as a
    // block of another kind.
    WriteU32(other, 0, FourCC("othr"));
    WriteU32(other, 4, 60);
    Bytes mapping = Entry(".dmg", "application/x-apple-diskimage", 5, other);
    const std::size_t size = mapping.size();
    AddPluginFileMapping(mapping, "dmg", "application/x-apple-diskimage");
    ASSERT_EQ(mapping.size(), size);
    const auto entry = ListMapEntries(mapping).at(0);
    const std::size_t block = entry.offset + entry.extendedOffset;
    EXPECT_EQ(ReadU32(mapping, block), FourCC("othr"));  // type and length stay
    EXPECT_EQ(ReadU32(mapping, block + 4), 60u);
    const Bytes msft = MakeMsftBlock(kBrowserPluginMappingName);
    // Bytes 8 to 49 come from the claim record, 42 in all. They are compared directly because
    // ClaimOf looks for the type msft and would pass over a block still marked othr.
    EXPECT_TRUE(std::equal(msft.begin() + 8, msft.end(), mapping.begin() + block + 8));
    EXPECT_EQ(mapping[block + 50], 0xAB);  // the block's own bytes past the record stay
}

// Each case puts a stored name into the claim of the second .sit entry and restores. A name counts
// as ours if it is equal to a known one or one character longer, which covers the counted NUL; two
// extra characters make it foreign.
TEST(RestorePluginHandlers, GivesBackOurClaimsAndLeavesOtherPluginsAlone) {
    struct Case {
        const char* what;
        std::string storedName;
        std::optional<std::uint16_t> handler;  // none: left as it was
    };
    const Case cases[] = {
        {"our name with its NUL", std::string(kBrowserPluginMappingName) + '\0',
         kPostProcessHandler},
        {"our name exactly", std::string(kBrowserPluginMappingName), kPostProcessHandler},
        {"the older name", std::string(kOlderPluginMappingName), kPostProcessHandler},
        {"the older name with one more", std::string(kOlderPluginMappingName) + 'x',
         kPostProcessHandler},
        {"another plug-in", "QuickTime Plug-in", std::nullopt},
        {"our name with two more", std::string(kBrowserPluginMappingName) + "xx", std::nullopt},
    };
    for (const Case& c : cases) {
        // The length byte and the name are written by hand, so that each case controls exactly
        // what is stored, with or without the NUL. The names have to fit in the 31 bytes before
        // offset 44.
        Bytes block = MakeMsftBlock("");
        block[12] = static_cast<std::uint8_t>(c.storedName.size());
        std::copy(c.storedName.begin(), c.storedName.end(), block.begin() + 13);
        // The helper entry Internet Config picks post-processes with its own creator.
        Bytes mapping =
            Join({Entry(".sit", "application/x-stuffit", kMapPostFlag | 1, {}, FourCC("SITx")),
                  Entry(".sit", "application/x-sit", 5, block)});
        const Bytes before = mapping;
        RestorePluginHandlers(mapping);
        const auto entries = ListMapEntries(mapping);
        ASSERT_EQ(entries.size(), 2u) << c.what;
        // For a foreign name the whole buffer must be unchanged, not just the handler.
        if (!c.handler) {
            EXPECT_EQ(mapping, before) << c.what;
            continue;
        }
        EXPECT_EQ(ClaimOf(mapping, entries[1])->handler, *c.handler) << c.what;
        // The claimed entry had flags 5 and no creator of its own; both now match the first .sit
        // entry, the one picked for that extension. Only values of fixed size change, so the
        // length stays the same.
        EXPECT_EQ(entries[1].flags, kMapPostFlag | 1) << c.what;
        EXPECT_EQ(entries[1].postCreator, FourCC("SITx")) << c.what;
        EXPECT_EQ(mapping.size(), before.size()) << c.what;
    }
}

TEST(RestorePluginHandlers, APickThatDoesNotPostProcessGivesHandlerFour) {
    // The sole .zip entry is its own pick, and its flags do not ask for post-processing, so the
    // plain handler is restored.
    Bytes mapping = Entry(".zip", "application/zip");
    AddPluginFileMapping(mapping, "zip", "application/zip");
    RestorePluginHandlers(mapping);
    const auto entries = ListMapEntries(mapping);
    EXPECT_EQ(ClaimOf(mapping, entries[0])->handler, kPlainHandler);
}

TEST(MapEntries, ADamagedTailIsNeverReadPastAndANewEntryReplacesIt) {
    Bytes mapping = Entry(".zip", "application/zip");
    const std::size_t whole = mapping.size();
    // Seven bytes that announce far more than they hold: as a big-endian length, 0x7FFF would be
    // 32767. The list has to stop before them and still report the whole entry in front.
    mapping.insert(mapping.end(), {0x7F, 0xFF, 0x00, 0x16, 1, 2, 3});
    EXPECT_EQ(ListMapEntries(mapping).size(), 1u);
    AddPluginFileMapping(mapping, "rar", "application/x-rar");
    const auto entries = ListMapEntries(mapping);
    ASSERT_EQ(entries.size(), 2u);
    // The new entry starts where the damage did, and the buffer ends with it, so none of the seven
    // bytes is left over.
    EXPECT_EQ(entries[1].offset, whole);
    EXPECT_EQ(mapping.size(), entries[1].offset + entries[1].totalLength);
}

TEST(MapEntries, MapFilenamePicksTheLongestExtensionIgnoringCase) {
    const Bytes mapping = Join({Entry(".gz", "application/gzip"), Entry(".tar.gz", "x/tgz"),
                                Entry("", "none/none"), Entry(".GZ", "second/gz")});
    const auto entries = ListMapEntries(mapping);
    // Entries 0, 1 and 3 all fit the end of this name; ".tar.gz" wins with 7 characters against 3.
    EXPECT_EQ(MapFilename(entries, "hello.tar.gz"), 1u);
    // ".gz" and ".GZ" fit equally well here, and the earlier entry wins the tie.
    EXPECT_EQ(MapFilename(entries, "hello.Gz"), 0u);
    // The entry with an empty extension is no catch-all: a name that fits nothing else gets no
    // entry.
    EXPECT_EQ(MapFilename(entries, "hello.zip"), std::nullopt);
}

TEST(MappingStore, KeepsTheBytesAsTheyAre) {
    Bytes mapping;
    // Relies on nothing having been stored before: a missing mapping is a success with empty
    // bytes, not an error.
    ASSERT_EQ(ReadMapping(mapping), noErr);  // none yet: no entries
    EXPECT_TRUE(mapping.empty());
    ASSERT_EQ(BeginReadWriteAccess(), noErr);
    Bytes bytes = Entry(".zip", "application/zip");
    // The store does not parse what it writes, so the comparison at the end includes this stray
    // byte.
    bytes.push_back(0);  // a tail that is no entry stays too
    ASSERT_EQ(WriteMapping(bytes), noErr);
    EXPECT_EQ(MappingFile().parent_path(), StandardFolder(StandardFolderKind::Preferences));
    ASSERT_EQ(ReadMapping(mapping), noErr);
    EXPECT_EQ(mapping, bytes);
}

}  // namespace
}  // namespace zl::ic

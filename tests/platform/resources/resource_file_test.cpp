/*
 * Checks resource files from single strings up to whole files. Text is converted to Mac Roman and
 * packed into string lists, SetPluginMimeTypes stores two such lists as resources, and
 * ResourceFile turns its resources into bytes and back. Expected lists are spelled out byte by
 * byte so that the format itself is fixed, not just the round trip. Damaged input must give an
 * error code or, for a string list, the strings that are still whole.
 */
#include "platform/resources/resource_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/resources/mac_roman.h"
#include "platform/resources/plugin_types.h"
#include "platform/resources/string_list.h"

namespace zl {
namespace {

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(PluginTypeFile, OneTypeGivesTheListsOfTheExample) {
    ResourceFile file;
    SetPluginMimeTypes(file, {{"application/pdf", "pdf", "PDF document"}});

    // Resource 128 holds type and suffix in turn, and 127 holds the descriptions.
    const Resource* pairs = file.Find(kStringListResourceType, 128);
    const Resource* descriptions = file.Find(kStringListResourceType, 127);
    ASSERT_TRUE(pairs && descriptions);
    // A list is a two-byte count, high byte first, then each string after its length byte. One
    // type gives two strings here, 15 (0x0F) and 3 bytes long; its description is one string of 12
    // (0x0C) bytes.
    EXPECT_EQ(pairs->data,
              Join({{0x00, 0x02, 0x0F}, Text("application/pdf"), {0x03}, Text("pdf")}));
    EXPECT_EQ(descriptions->data, Join({{0x00, 0x01, 0x0C}, Text("PDF document")}));
    // An empty name is not the same as no name, which is std::nullopt.
    EXPECT_EQ(pairs->name, "");
    EXPECT_EQ(descriptions->name, "");
}

TEST(PluginTypeFile, NoTypesGiveListsWithACountOfZero) {
    ResourceFile file;
    SetPluginMimeTypes(file, {});
    EXPECT_EQ(file.Find(kStringListResourceType, 128)->data, (Bytes{0, 0}));
    EXPECT_EQ(file.Find(kStringListResourceType, 127)->data, (Bytes{0, 0}));
}

TEST(StringList, TextIsMacRomanWithAForWhatItCannotHoldAndCutAt255Bytes) {
    const std::string longest(300, 'x');
    // Lengths count converted bytes: the accented letter and the euro sign take one byte each, so
    // the first string has 6. The character without a Mac Roman form becomes one A, not one per
    // UTF-8 byte.
    const Bytes list = MakeStringList({"caf\xC3\xA9 \xE2\x82\xAC", "\xE6\x97\xA5 ok", longest});
    const Bytes expected = Join({{0x00, 0x03, 0x06},
                                 Text("caf\x8E \xDB"),
                                 {0x04},
                                 Text("A ok"),
                                 {0xFF},
                                 Text(std::string(255, 'x'))});
    EXPECT_EQ(list, expected);
    // Reading back cannot restore what was replaced or cut.
    EXPECT_EQ(ReadStringList(list), (std::vector<std::string>{"caf\xC3\xA9 \xE2\x82\xAC", "A ok",
                                                              std::string(255, 'x')}));
}

TEST(StringList, LengthBytesAbove127AreUnsignedAndAShortListKeepsItsWholeStrings) {
    // The length byte for 200 is 0xC8, which would be negative if read as a signed char.
    const Bytes list = MakeStringList({std::string(200, 'a'), "b"});
    EXPECT_EQ(ReadStringList(list), (std::vector<std::string>{std::string(200, 'a'), "b"}));
    // Drops the only byte of "b". The count still says 2 and the length byte still promises 1, so
    // the reader must check both against the bytes that are left.
    const Bytes cut(list.begin(), list.end() - 1);
    EXPECT_EQ(ReadStringList(cut), (std::vector<std::string>{std::string(200, 'a')}));
}

TEST(MacRoman, EveryByteComesBackFromUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // Holds only if each of the 256 bytes maps to a character of its own.
    EXPECT_EQ(MacRomanFromUtf8(Utf8FromMacRoman(all)), all);
    // Neither byte can occur in UTF-8; each one is replaced separately.
    EXPECT_EQ(MacRomanFromUtf8("\xFF\xFE"), "AA");
}

TEST(ResourceFile, ARewriteKeepsTheOtherResourcesWithTheirNamesAndAttributes) {
    const std::filesystem::path path =
        std::filesystem::path(std::getenv("HOME")) / "Zephlow Browser Plugin.rsrc";
    ResourceFile original;
    original.Add({FourCC("ICN#"), 128, std::string("icon"), 0x20, Bytes{1, 2, 3}});
    original.Add({FourCC("vers"), 1, std::nullopt, 0, Bytes{4}});
    SetPluginMimeTypes(original, {{"application/zip", "zip", "Zip archive"}});
    ASSERT_EQ(original.Write(path), noErr);

    ResourceFile file;
    ASSERT_EQ(ResourceFile::Read(path, file), noErr);
    SetPluginMimeTypes(file, {{"application/pdf", "pdf", "PDF document"}});
    ASSERT_EQ(file.Write(path), noErr);

    ResourceFile reread;
    ASSERT_EQ(ResourceFile::Read(path, reread), noErr);
    // The icon, the version and two lists: setting the types again must replace the old lists, not
    // add two more.
    ASSERT_EQ(reread.Resources().size(), 4u);
    const Resource* icon = reread.Find(FourCC("ICN#"), 128);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->name, "icon");
    EXPECT_EQ(icon->attributes, 0x20);
    EXPECT_EQ(icon->data, (Bytes{1, 2, 3}));
    EXPECT_EQ(reread.Find(FourCC("vers"), 1)->name, std::nullopt);
    EXPECT_EQ(GetPluginMimeTypes(reread),
              (std::vector<PluginMimeType>{{"application/pdf", "pdf", "PDF document"}}));
}

TEST(ResourceFile, DamagedMapsAreRefusedAndAMissingFileIsNamed) {
    ResourceFile file;
    SetPluginMimeTypes(file, {{"application/pdf", "pdf", "PDF document"}});
    const Bytes good = file.Serialize();
    ResourceFile parsed;
    ASSERT_EQ(ResourceFile::Parse(good, parsed), noErr);

    // The cuts fall inside the 16-byte header, in the middle, and one byte before the end, so even
    // the smallest loss has to be noticed.
    for (const std::size_t cut : {std::size_t{8}, good.size() / 2, good.size() - 1}) {
        EXPECT_EQ(ResourceFile::Parse(Bytes(good.begin(), good.begin() + cut), parsed), mapReadErr)
            << cut;
    }
    Bytes pointsAway = good;
    // This is the high byte of a four-byte offset, so the map now seems to start at 0x7F000000 or
    // later, far past the end of the data.
    pointsAway[4] = 0x7F;  // the map offset
    EXPECT_EQ(ResourceFile::Parse(pointsAway, parsed), mapReadErr);
    EXPECT_EQ(ResourceFile::Read("/nonexistent/file.rsrc", parsed), fnfErr);
}

TEST(PluginTypeFile, TheUnixDescriptionLeavesOutSeparatorsInsideFields) {
    // Colons divide the fields and a semicolon ends each type, so both are dropped inside a field.
    // The comma stays: "a:b,c" becomes "ab,c".
    EXPECT_EQ(NpapiMimeDescription({{"application/pdf", "pdf", "PDF document"},
                                    {"application/x-a;b", "a:b,c", "A: the; type"}}),
              "application/pdf:pdf:PDF document;application/x-ab:ab,c:A the type;");
}

}  // namespace
}  // namespace zl

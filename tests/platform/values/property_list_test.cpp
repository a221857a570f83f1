/*
 * Tests reading and writing property lists as XML and as binary, in memory and in files, together
 * with a writer and a reader that handle arrays one item at a time. One sample tree feeds the
 * round trips, the comparison of item-wise with whole output, and the damage test. Input that
 * cannot be read has to produce an error and a reason without changing the caller's value.
 */
#include "platform/values/property_list.h"

#include <gtest/gtest.h>
#include <fstream>
#include <random>

#include "tests/support/sandbox.h"

namespace zl {
namespace {

// The values sit where encodings tend to differ: an integer close to the 32-bit limit, one that
// needs 64 bits, a real with no exact binary form, text with a two-byte UTF-8 character and XML
// markup characters, bytes that include zero, and empty containers inside others.
Value Sample() {
    return Value::MakeDictionary({
        {"flag", Value::Boolean(true)},
        {"short", Value::Int16(-2)},
        {"long", Value::Int32(2'000'000'000)},
        {"wide", Value::Int64(-5'000'000'000'000LL)},
        {"real", Value::Real(0.7)},
        {"text", Value::String("caf\xc3\xa9 <&> \"q\"")},
        {"bytes", Value::Data({0, 1, 2, 255})},
        {"when", Value::Date(123456789)},
        {"list", Value::MakeArray({Value::String("a"), Value::MakeArray(), Value::Int32(7)})},
        {"nested", Value::MakeDictionary({{"empty", Value::MakeDictionary()}})},
    });
}

TEST(PropertyList, RoundTripsEveryTypeInBothFormats) {
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        std::string bytes;
        ASSERT_EQ(SerializePropertyList(Sample(), format, bytes), noErr);
        Value back;
        ASSERT_EQ(ParsePropertyList(bytes, back), noErr);
        EXPECT_EQ(back, Sample());
    }
}

TEST(PropertyList, ArraysWrittenItemByItemMatchTheWholeValue) {
    const Array items = {Sample(), Value::String("b"), Value::MakeArray()};
    const Value whole = Value::MakeDictionary(
        {{"Elements", Value::MakeArray(items)}, {"Folders", Value::MakeArray()}});
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        // Both arrays are declared before any item arrives. "Folders" never gets one and must
        // still be written as an empty array, since the output is compared byte for byte with that
        // of the whole value.
        PropertyListArrayWriter writer;
        writer.AddArray("Elements");
        writer.AddArray("Folders");
        for (const Value& item : items) {
            ASSERT_EQ(writer.Append("Elements", item), noErr);
        }
        // Reported as success although nothing is added; the comparison with the three-item value
        // would fail otherwise.
        EXPECT_EQ(writer.Append("Elements", Value()), noErr);  // left out
        std::string itemByItem;
        std::string atOnce;
        ASSERT_EQ(writer.Serialize(format, itemByItem), noErr);
        ASSERT_EQ(SerializePropertyList(whole, format, atOnce), noErr);
        EXPECT_EQ(itemByItem, atOnce);
    }
    PropertyListArrayWriter writer;
    writer.AddArray("Elements");
    // An object has no property list form, so it is refused even though the array exists.
    EXPECT_EQ(writer.Append("Elements", Value::Object("Thing")), paramErr);
    // Here the value is fine, but this writer was not told about "Folders". Arrays are not created
    // on the first append.
    EXPECT_EQ(writer.Append("Folders", Value::Int32(1)), paramErr);
}

TEST(PropertyList, ArraysReadItemByItemAsTheWholeFileReads) {
    const std::filesystem::path file = test::SandboxRoot() / "arrays.plist";
    const Array items = {Sample(), Value::String("b")};
    ASSERT_EQ(
        WritePropertyListFile(file, Value::MakeDictionary({{"Elements", Value::MakeArray(items)},
                                                           {"Note", Value::String("x")}})),
        noErr);
    PropertyListArrayReader reader;
    ASSERT_EQ(reader.Read(file), noErr);
    Array read;
    // Each item is handed over as an rvalue, so the callback may keep it without a copy.
    EXPECT_TRUE(reader.ForEach("Elements", [&](Value&& item) { read.push_back(std::move(item)); }));
    EXPECT_EQ(read, items);
    // "Note" is a string and "Folders" is absent. Both count as an array without items: the call
    // succeeds and the callback does not run.
    for (const char* notAnArray : {"Note", "Folders"}) {
        EXPECT_TRUE(reader.ForEach(notAnArray, [](Value&&) { ADD_FAILURE(); }));
    }

    std::string why;
    // Well-formed, but the root is an array. Read itself refuses this, before any item is asked
    // for.
    std::ofstream(file, std::ios::trunc) << "<plist><array/></plist>";
    EXPECT_EQ(PropertyListArrayReader().Read(file, &why), kCFPropertyListReadCorruptError);
    EXPECT_EQ(why, "its root is no dictionary");

    // Joined from parts because a NUL inside a plain literal would end the text there. The first
    // string is good and the second holds the NUL.
    const std::string unreadableSecond =
        "<plist><dict><key>Elements</key><array><string>a</string><string>a" +
        std::string(1, '\0') + "b</string></array></dict></plist>";
    std::ofstream(file, std::ios::trunc) << unreadableSecond;
    PropertyListArrayReader damaged;
    // Reading succeeds because the damage lies within one item. It shows up only when ForEach
    // reaches that item, after the first has been handed out, so a caller may have received part
    // of an array when false comes back.
    ASSERT_EQ(damaged.Read(file), noErr);
    int handed = 0;
    // Still holds the reason from the earlier failure, which would make the last check pass by
    // itself.
    why.clear();
    EXPECT_FALSE(damaged.ForEach(
        "Elements", [&](Value&&) { ++handed; }, &why));
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(why.empty());
}

TEST(PropertyList, DatesBeforeTheEpochKeepTheirFraction) {
    std::string bytes;
    ASSERT_EQ(SerializePropertyList(Value::Date(-15465.25), PropertyListFormat::Binary, bytes),
              noErr);
    Value back;
    ASSERT_EQ(ParsePropertyList(bytes, back), noErr);
    // A negative time can be split as -15466 s plus 0.75 or as -15465 s minus 0.25. Mixing the two
    // would move the date by a fraction or a whole second, far more than this tolerance.
    EXPECT_NEAR(*back.AsDate(), -15465.25, 1e-6);
}

TEST(PropertyList, IntegerKeepsTheWidthItWasMadeWith) {
    // Only the low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(*Value::Integer(70000, IntegerWidth::Int16).AsInteger(), 4464);
    // The width comes from how the value was made, not from the smallest size that would hold -1.
    EXPECT_EQ(Value::Int32(-1).Width(), IntegerWidth::Int32);
    EXPECT_EQ(*Value::Int64(-1).AsInteger(), -1);
}

TEST(PropertyList, NoneIsLeftOutAndObjectsAreRefused) {
    std::string bytes;
    // False is a value and is kept; only the none entry disappears, which leaves one key.
    Value dict = Value::MakeDictionary({{"gone", Value()}, {"kept", Value::Boolean(false)}});
    ASSERT_EQ(SerializePropertyList(dict, PropertyListFormat::Xml, bytes), noErr);
    Value back;
    ASSERT_EQ(ParsePropertyList(bytes, back), noErr);
    EXPECT_EQ(back.AsDictionary()->size(), 1u);
    EXPECT_EQ(SerializePropertyList(Value::Object("X"), PropertyListFormat::Xml, bytes), paramErr);
    // None can be left out of a container, but as the root it leaves nothing to write and is an
    // error.
    EXPECT_EQ(SerializePropertyList(Value(), PropertyListFormat::Xml, bytes), paramErr);
}

TEST(PropertyList, DamagedInputGivesAClearErrorAndLeavesTheOutputAlone) {
    // Lengths are passed explicitly where a case contains zero bytes, since a string built from a
    // bare literal would stop at the first one.
    const std::string cases[] = {
        "",
        "garbage",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "bplist00",
        std::string("bplist00\x08\x00\x00\x00", 12),
        // Text with a NUL inside cannot be written back as it was read.
        std::string("<plist><string>a\0b</string></plist>", 36),
        // A date the plist library cannot convert (NaN).
        std::string("bplist00\x33\x7F\xF8\0\0\0\0\0\0\x08\0\0\0\0\0\0\x01\x01"
                    "\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x11",
                    50),
        // Half a second before the lowest second a date can hold: it could not be written back.
        std::string("bplist00\x33\xC1\xE0\0\0\0\x10\0\0\x08\0\0\0\0\0\0\x01\x01"
                    "\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x11",
                    50),
    };
    for (const std::string& input : cases) {
        // Filled beforehand, so that a parser which writes its result before it has finished
        // checking would be caught.
        Value out = Value::String("untouched");
        std::string why;
        EXPECT_EQ(ParsePropertyList(input, out, &why), kCFPropertyListReadCorruptError) << input;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(*out.AsString(), "untouched");
    }
}

TEST(PropertyList, TextThatIsNotUtf8ReadsWithReplacementCharacters) {
    Value out;
    ASSERT_EQ(ParsePropertyList("<plist><dict><key>k\xC0\xAF</key><array><string>caf\xE9</string>"
                                "<string>&#xD800;</string></array></dict></plist>",
                                out),
              noErr);
    // Each byte that is not valid UTF-8 becomes its own U+FFFD, in keys as well as in text. C0 AF
    // therefore gives two, and the entry is found only under the replaced key.
    const Value* items = out.Find("k\uFFFD\uFFFD");
    ASSERT_TRUE(items && items->AsArray());
    EXPECT_EQ(*(*items->AsArray())[0].AsString(), "caf\uFFFD");
    // A lone surrogate such as D800 takes three bytes when encoded like other characters of its
    // range, none of them valid, hence three replacements.
    EXPECT_EQ(*(*items->AsArray())[1].AsString(), "\uFFFD\uFFFD\uFFFD");
}

TEST(PropertyList, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // The text is well-formed, so depth is the only ground for refusing it. A parser that recursed
    // once per level would need 20000 nested calls.
    for (int i = 0; i < 20000; ++i) {
        xml += "<array>";
    }
    for (int i = 0; i < 20000; ++i) {
        xml += "</array>";
    }
    xml += "</plist>";
    Value out;
    EXPECT_EQ(ParsePropertyList(xml, out), kCFPropertyListReadCorruptError);
}

TEST(PropertyList, TruncatedAndFlippedBinaryNeverCrashes) {
    std::string bytes;
    ASSERT_EQ(SerializePropertyList(Sample(), PropertyListFormat::Binary, bytes), noErr);
    // Tries every proper prefix, the empty one included. The status is ignored here and below,
    // because damaged bytes may still form a readable list; what counts is that the call returns.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Value out;
        ParsePropertyList(std::string_view(bytes).substr(0, n), out);
    }
    // A fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(42);
    for (int round = 0; round < 2000; ++round) {
        // Every round starts from the intact bytes, so at most three of them differ and damage
        // does not build up.
        std::string damaged = bytes;
        for (int flips = 0; flips < 3; ++flips) {
            damaged[random() % damaged.size()] = static_cast<char>(random());
        }
        Value out;
        ParsePropertyList(damaged, out);
    }
}

TEST(PropertyList, FilesRoundTripAndAMissingFileIsFileNotFound) {
    const auto file = test::SandboxRoot() / "sample.plist";
    ASSERT_EQ(WritePropertyListFile(file, Sample()), noErr);
    Value back;
    ASSERT_EQ(ReadPropertyListFile(file, back), noErr);
    EXPECT_EQ(back, Sample());
    EXPECT_EQ(ReadPropertyListFile(test::SandboxRoot() / "none.plist", back), fnfErr);
    // The path exists but is a directory, which is reported differently from a missing file.
    EXPECT_EQ(ReadPropertyListFile(test::SandboxRoot(), back), notAFileErr);
}

}  // namespace
}  // namespace zl

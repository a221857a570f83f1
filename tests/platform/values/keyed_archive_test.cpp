/*
 * Checks that values survive being turned into a keyed archive and back, through memory and
 * through a file, and that malformed archives are refused with a reason. The helpers build
 * archives by hand: a flat $objects table whose entries point to each other by index, and a $top
 * entry that names the root. That makes it possible to form references that are out of range,
 * circular or repeated.
 */
#include "platform/values/keyed_archive.h"

#include <gtest/gtest.h>

#include "platform/values/property_list.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

// A reference to another entry, written as a dictionary with one key that holds the index into
// $objects.
Value Uid(int n) {
    return Value::MakeDictionary({{"CF$UID", Value::Int64(n)}});
}

// The root defaults to index 1 because the tables built here keep "$null" in slot 0.
Value ArchiveOf(Array objects, int root = 1) {
    return Value::MakeDictionary({{"$archiver", Value::String("NSKeyedArchiver")},
                                  {"$top", Value::MakeDictionary({{"root", Uid(root)}})},
                                  {"$objects", Value::MakeArray(std::move(objects))}});
}

// The class record that an array entry names through its $class reference; the entry's items are
// under NS.objects.
Value ArrayClass() {
    return Value::MakeDictionary({{"$classname", Value::String("NSArray")}});
}

TEST(KeyedArchive, ObjectsCollectionsAndScalarsRoundTripThroughABinaryFile) {
    // The size, 2^40, does not fit in 32 bits, the date and the real carry fractions, and the file
    // name contains quotes, so a narrowing or escaping error would break the comparison.
    Value upload = Value::Object("UploadItem", {{"count", Value::Int32(3)},
                                                {"uid", Value::Data(Bytes(16, 0xAB))},
                                                {"fileName", Value::String("a \"b\".mp3")},
                                                {"fileSize", Value::Int64(1LL << 40)},
                                                {"rendezvous", Value::Boolean(true)},
                                                {"startDate", Value::Date(1000.25)},
                                                {"speed", Value::Real(1.5)}});
    Value root = Value::MakeDictionary({{"objects", Value::MakeDictionary({{"u1", upload}})},
                                        {"order", Value::MakeArray({Value::String("u1")})},
                                        {"received files", Value::MakeArray()}});
    const auto file = test::SandboxRoot() / "archive";
    ASSERT_EQ(WriteKeyedArchiveFile(file, root), noErr);
    Value back;
    ASSERT_EQ(ReadKeyedArchiveFile(file, back), noErr);
    EXPECT_EQ(back, root);
    // Looks the object up through both dictionaries, to show that it comes back as an object with
    // its class name and not as a plain dictionary.
    EXPECT_EQ(back.Find("objects")->Find("u1")->AsObject()->className, "UploadItem");
}

TEST(KeyedArchive, NoneKeysAreLeftOutAndReadBackAbsent) {
    Value archive;
    // The key is dropped on encoding, so the decoded object has no such key at all, not one with
    // an empty value.
    ASSERT_EQ(EncodeKeyedArchive(Value::Object("X", {{"endDate", Value()}}), archive), noErr);
    Value back;
    ASSERT_EQ(DecodeKeyedArchive(archive, back), noErr);
    EXPECT_TRUE(back.AsObject()->keys.empty());
}

TEST(KeyedArchive, HostileArchivesAreRefused) {
    struct Case {
        const char* name;
        Value archive;
    };
    // A chain of arrays each holding the next twice: expanding it would take 2^40 values.
    Array doubling{Value::String("$null"), ArrayClass()};
    for (int i = 0; i < 40; ++i) {
        // Index of the entry after the one being added. The table starts with two entries, so
        // entry 2 points to 3, and the last array, entry 41, points to 42, where the leaf goes.
        const int next = static_cast<int>(doubling.size()) + 1;
        doubling.push_back(Value::MakeDictionary(
            {{"NS.objects", Value::MakeArray({Uid(next), Uid(next)})}, {"$class", Uid(1)}}));
    }
    doubling.push_back(Value::String("leaf"));
    // The indexes 5 and 9 lie beyond their tables, the cycle is an array at index 1 that contains
    // itself, and the doubling chain starts at index 2, after "$null" and the class record.
    const Case cases[] = {
        {"not an archive", Value::String("x")},
        {"root out of range", ArchiveOf({Value::String("$null")}, 5)},
        {"cycle", ArchiveOf({Value::String("$null"),
                             Value::MakeDictionary(
                                 {{"NS.objects", Value::MakeArray({Uid(1)})}, {"$class", Uid(2)}}),
                             ArrayClass()})},
        {"missing class", ArchiveOf({Value::String("$null"), Value::MakeDictionary()})},
        {"class index out of range",
         ArchiveOf({Value::String("$null"), Value::MakeDictionary({{"$class", Uid(9)}})})},
        {"exponential sharing", ArchiveOf(doubling, 2)},
    };
    for (const Case& c : cases) {
        Value out;
        // Filled by the decoder. Each refusal has to explain itself as well as return the error.
        std::string why;
        EXPECT_EQ(DecodeKeyedArchive(c.archive, out, &why), kCFPropertyListReadCorruptError)
            << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

}  // namespace
}  // namespace zl

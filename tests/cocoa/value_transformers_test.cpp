/*
 * Looks each Cocoa value transformer up by its name and compares what it returns with expected
 * Values. Every test registers the transformers before the lookup and asserts that the lookup gave
 * something before calling it. Number conversions run from one table in both directions; the list,
 * copy and byte-unit transformers have tests of their own.
 */
#include "cocoa/value_transformers.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/gui/value_transformers.h"

namespace zl {
namespace {

struct Case {
    const char* name;
    // Fed to both directions, so reverse is not a round trip: bytesToKbytes turns 1024 into 1
    // forward and into 1024 * 1024 = 1048576 in reverse.
    Value in;
    Value forward;
    Value reverse;  // none: the direction is not checked
};

TEST(CocoaValueTransformers, NumbersGoBothWays) {
    RegisterCocoaValueTransformers();
    // Fractions are dropped towards zero: 1023 / 1024 gives 0, -1536 / 1024 gives -1 and not -2,
    // and -90 seconds give -1 minute. A port stored as a signed 16-bit number is lifted by 65536,
    // so -25536 becomes 40000 forward, while in reverse it stays as it is.
    const struct {
        const char* transformer;
        Case c;
    } cases[] = {
        {"bytesToKbytes", {"1023", Value::Int32(1023), Value::Int32(0), Value()}},
        {"bytesToKbytes", {"1024", Value::Int32(1024), Value::Int32(1), Value::Int32(1048576)}},
        {"bytesToKbytes", {"1536", Value::Int32(1536), Value::Int32(1), Value()}},
        {"bytesToKbytes", {"-1536", Value::Int32(-1536), Value::Int32(-1), Value()}},
        {"bytesToKbytes", {"16", Value::Int32(16), Value::Int32(0), Value::Int32(16384)}},
        {"bytesToKbytes", {"text", Value::String("2048"), Value::Int32(2), Value::Int32(2097152)}},
        {"SecondsToMinutesTransformer", {"59", Value::Int32(59), Value::Int32(0), Value()}},
        {"SecondsToMinutesTransformer", {"60", Value::Int32(60), Value::Int32(1), Value()}},
        {"SecondsToMinutesTransformer", {"119", Value::Int32(119), Value::Int32(1), Value()}},
        {"SecondsToMinutesTransformer", {"-90", Value::Int32(-90), Value::Int32(-1), Value()}},
        {"SecondsToMinutesTransformer", {"5", Value::Int32(5), Value::Int32(0), Value::Int32(300)}},
        {"SecondsToMinutesTransformer", {"nil", Value(), Value::Int32(0), Value::Int32(0)}},
        {"PortNumberTransformer", {"2550", Value::Int32(2550), Value::Int32(2550), Value()}},
        {"PortNumberTransformer",
         {"stored signed", Value::Int32(-25536), Value::Int32(40000), Value::Int32(-25536)}},
        {"PortNumberTransformer", {"entered", Value::Int32(40000), Value::Int32(40000), Value()}},
    };
    for (const auto& [name, c] : cases) {
        const auto transformer = gui::ValueTransformerForName(name);
        ASSERT_TRUE(transformer) << name;
        EXPECT_TRUE(transformer->AllowsReverseTransformation());
        EXPECT_EQ(transformer->TransformedValue(c.in), c.forward) << name << " " << c.name;
        if (!c.reverse.IsNone()) {
            EXPECT_EQ(transformer->ReverseTransformedValue(c.in), c.reverse)
                << name << " " << c.name;
        }
    }
}

TEST(CocoaValueTransformers, ConcatenationSortsWithoutCaseAndDropsNothingButEmptyTexts) {
    RegisterCocoaValueTransformers();
    const auto concatenate = gui::ValueTransformerForName("ConcatenateStringArrayTransformer");
    ASSERT_TRUE(concatenate);
    EXPECT_FALSE(concatenate->AllowsReverseTransformation());
    // Byte order would put "Dmg; " first, since a capital D sorts before a small b. The separators
    // belong to the entries, so the joined text ends with one.
    const Value list = Value::MakeArray({Value::String("zip; "), Value::String(""),
                                         Value::String("Dmg; "), Value::String("bin; ")});
    EXPECT_EQ(concatenate->TransformedValue(list), Value::String("bin; Dmg; zip; "));
    EXPECT_EQ(concatenate->TransformedValue(Value::MakeArray()), Value::String(""));
}

TEST(CocoaValueTransformers, AnEditableCopyLeavesItsSourceUntilItIsHandedBack) {
    RegisterCocoaValueTransformers();
    const auto copier = gui::ValueTransformerForName("EditableCopyTransformer");
    ASSERT_TRUE(copier);
    Value source = Value::MakeDictionary({{"limit", Value::Int32(1)}});
    Value edited = copier->TransformedValue(source);
    // Changes the copy alone; if both shared one dictionary, the source would read 2 on the next
    // line.
    edited.AsMutableDictionary()->insert_or_assign("limit", Value::Int32(2));
    EXPECT_EQ(*source.Find("limit"), Value::Int32(1));
    source = copier->ReverseTransformedValue(edited);
    EXPECT_EQ(*source.Find("limit"), Value::Int32(2));
}

TEST(CocoaValueTransformers, ByteUnitsPickTheLargestUnitBelowTheValue) {
    RegisterCocoaValueTransformers();
    const auto units = gui::ValueTransformerForName("ByteUnitsTransformer");
    ASSERT_NE(units, nullptr);
    // A unit starts at exactly 1024 of the one below: 1023 stays in bytes, and 1536 / 1024 gives
    // 1.5 KB. 3 << 30 is 3221225472, too large for an Int32. A none value counts as zero.
    const std::pair<Value, const char*> cases[] = {
        {Value(), "0.0 bytes"},
        {Value::Int32(512), "512.0 bytes"},
        {Value::Int32(1023), "1023.0 bytes"},
        {Value::Int32(1024), "1.0 KB"},
        {Value::Int32(1536), "1.5 KB"},
        {Value::Int64(3LL << 30), "3.0 GB"},
        {Value::Real(1099511627776.0 * 2), "2.0 TB"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(units->TransformedValue(value), Value::String(text)) << text;
    }
    // Text that is no number gives none, not a zero size.
    EXPECT_TRUE(units->TransformedValue(Value::String("many")).IsNone());
}

}  // namespace
}  // namespace zl

/*
 * Checks the frame codec from both ends. The round trip encodes one event holding many kinds of
 * descriptor and compares what comes back; the refusal table glues U32, Header, Value and Frame
 * into broken frames and looks for a phrase in the decoder's error. The last test leaves frames
 * aside and checks how descriptors turn into text, numbers, booleans and lists.
 */
#include "platform/appleevents/codec.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

// Four bytes with the highest first, whatever the host's byte order: 258 gives 00 00 01 02.
std::string U32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return out;
}

// A frame around a body written by hand.
std::string Frame(const std::string& body) {
    return U32(static_cast<std::uint32_t>(body.size())) + body;
}

// The fixed 14 bytes that open a body: version, kind, class, ID and parameter count. The count is
// only a claim; the caller appends the parameters, so a test can make the two disagree.
std::string Header(std::uint8_t version = 1, std::uint8_t kind = 1, std::uint32_t params = 1) {
    return std::string{static_cast<char>(version), static_cast<char>(kind)} + U32(FourCC("ZeES")) +
           U32(FourCC("AUrl")) + U32(params);
}

// Type, byte count, then the bytes. Lists don't fit this form: they carry an item count where the
// byte count stands here, so the cases write them out with U32.
std::string Value(DescType type, const std::string& bytes) {
    return U32(type) + U32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

TEST(AppleEventCodec, EveryDescriptorTypeSurvivesTheRoundTrip) {
    AppleEvent event(FourCC("ZeES"), FourCC("AUrl"));
    event.PutParam(keyDirectObject,
                   Descriptor::List({Descriptor::Text("https://example.org/a\rftp://b/c"),
                                     Descriptor::List({Descriptor::Magnitude(0xFFFFFFFF)})}));
    event.PutParam(FourCC("Stqu"), Descriptor::Boolean(true));
    event.PutParam(FourCC("shrt"), Descriptor::Short(-2));
    event.PutParam(FourCC("lng "), Descriptor::Long(-70000));
    // Minus 2 to the 40th doesn't fit in 32 bits, so a codec that cut the number short would fail
    // here.
    event.PutParam(FourCC("cmp "), Descriptor::Comp(-(std::int64_t{1} << 40)));
    event.PutParam(FourCC("Loca"), Descriptor::File("/home/u/Downloads"));
    event.PutParam(FourCC("none"), Descriptor());
    // The length is passed because a plain literal would end at the zero byte and leave only "a".
    event.PutParam(FourCC("Data"), Descriptor::Text(std::string("a\0b", 3)));
    event.PutParam(FourCC("empt"), Descriptor::List());

    for (AppleEventKind kind : {AppleEventKind::kEvent, AppleEventKind::kReply}) {
        const auto frame = EncodeAppleEvent(event, kind);
        ASSERT_TRUE(frame);
        const DecodedAppleEvent decoded = DecodeAppleEvent(*frame);
        ASSERT_TRUE(decoded.event) << decoded.error;
        EXPECT_EQ(decoded.kind, kind);
        EXPECT_EQ(*decoded.event, event);
    }
}

TEST(AppleEventCodec, RefusesMalformedFramesWithAReason) {
    // The byte count matches the three bytes, so the frame itself is sound and only the width is
    // wrong for a 32-bit number.
    const std::string longValue = Value(typeSInt32, "abc");
    // One outer list plus kMaxAppleEventListDepth more inside it makes one level more than the
    // limit. Each list claims a single item, and the text added last fills the innermost one, so
    // depth is the only fault.
    std::string deep = U32(typeAEList) + U32(1);
    for (std::size_t i = 1; i <= kMaxAppleEventListDepth; ++i) {
        deep += U32(typeAEList) + U32(1);
    }
    deep += Value(typeChar, "x");
    const struct {
        const char* name;
        std::string frame;
        const char* error;
    } cases[] = {
        {"empty", "", "truncated frame"},
        {"short length", std::string(3, '\0'), "truncated frame"},
        {"over the cap", U32(kMaxAppleEventFrameBytes + 1) + "x", "frame larger than"},
        {"body shorter than its length", U32(100) + Header(), "truncated frame"},
        {"bytes after the frame", Frame(Header(1, 1, 0)) + "x", "bytes after the frame"},
        {"version", Frame(Header(2, 1, 0)), "unsupported version 2"},
        {"kind", Frame(Header(1, 7, 0)), "unknown frame kind 7"},
        {"too many parameters", Frame(Header(1, 1, 100000)), "100000 parameters"},
        {"parameter cut short", Frame(Header() + U32(keyDirectObject) + U32(typeChar)),
         "truncated frame"},
        {"value longer than the frame",
         Frame(Header() + U32(keyDirectObject) + U32(typeChar) + U32(50) + "abc"),
         "truncated frame"},
        {"number of the wrong size", Frame(Header() + U32(keyDirectObject) + longValue),
         "'long' value of 3 bytes"},
        {"list count beyond the frame",
         Frame(Header() + U32(keyDirectObject) + U32(typeAEList) + U32(0x7FFFFFFF)),
         "items in a shorter frame"},
        {"lists nested too deep", Frame(Header() + U32(keyDirectObject) + deep), "nested deeper"},
        {"key given twice",
         Frame(Header(1, 1, 2) + U32(keyDirectObject) + Value(typeChar, "a") +
               U32(keyDirectObject) + Value(typeChar, "b")),
         "given twice"},
        {"key of control bytes given twice",
         Frame(Header(1, 1, 2) + "k\nk1" + Value(typeChar, "a") + "k\nk1" + Value(typeChar, "b")),
         "parameter 'k\\x0ak1' given twice"},
        {"bytes after the last parameter", Frame(Header(1, 1, 0) + "zz"),
         "bytes after the last parameter"},
    };
    // The expected text is only searched for within the error, so the wording around it may change
    // without breaking a case.
    for (const auto& c : cases) {
        const DecodedAppleEvent decoded = DecodeAppleEvent(c.frame);
        EXPECT_FALSE(decoded.event) << c.name;
        EXPECT_NE(decoded.error.find(c.error), std::string::npos)
            << c.name << ": " << decoded.error;
    }
}

TEST(AppleEventCodec, AnEventOverTheCapIsNotEncoded) {
    AppleEvent event(FourCC("ZeES"), FourCC("AUrl"));
    // The text alone is as long as the cap, so the header and the value's own type and length push
    // the frame over it.
    event.PutParam(keyDirectObject, Descriptor::Text(std::string(kMaxAppleEventFrameBytes, 'x')));
    EXPECT_FALSE(EncodeAppleEvent(event, AppleEventKind::kEvent));
}

TEST(Descriptor, CoercesAsTheHandlersAsk) {
    EXPECT_EQ(Descriptor::Magnitude(4294967295u).CoerceTo(typeChar),
              Descriptor::Text("4294967295"));
    EXPECT_EQ(Descriptor::Short(-5).AsText(), "-5");
    EXPECT_EQ(Descriptor::Comp(1LL << 40).AsText(), "1099511627776");
    EXPECT_EQ(Descriptor::Boolean(true).AsText(), "true");
    EXPECT_EQ(Descriptor::File("/a/b").AsText(), "/a/b");
    EXPECT_EQ(Descriptor::Text("42").AsMagnitude(), 42u);
    // The whole text has to be a number; leading digits are not enough.
    EXPECT_EQ(Descriptor::Text("42x").AsMagnitude(), std::nullopt);
    EXPECT_EQ(Descriptor::Long(-1).AsMagnitude(), std::nullopt);
    // A short ends at 32767, and a number that doesn't fit gives nothing rather than its low 16
    // bits.
    EXPECT_EQ(Descriptor::Long(70000).AsShort(), std::nullopt);
    EXPECT_EQ(Descriptor::Long(1).AsBoolean(), true);
    // Only some numbers stand for a boolean: 1 is true, but 2 is not taken as true merely for
    // being nonzero.
    EXPECT_EQ(Descriptor::Long(2).AsBoolean(), std::nullopt);
    EXPECT_EQ(Descriptor::Text("false").AsBoolean(), false);
    EXPECT_EQ(Descriptor().AsText(), std::nullopt);

    // A single descriptor is a list of one, and a list of one coerces as its item.
    const Descriptor single = Descriptor::Text("https://example.org/");
    ASSERT_EQ(single.AsList().size(), 1u);
    EXPECT_EQ(single.AsList()[0], single);
    EXPECT_EQ(Descriptor::List({Descriptor::Magnitude(7)}).AsText(), "7");
    // With two items there is no single value to coerce, so the result is empty and not the first
    // item or a joined text.
    EXPECT_EQ(Descriptor::List({Descriptor::Magnitude(7), Descriptor::Magnitude(8)}).AsText(),
              std::nullopt);
}

}  // namespace
}  // namespace zl

/*
 * Checks both ends of the command line form of an event: ParseEventArguments turns a class, an ID
 * and KEY=TYPE:VALUE words into an event, and DirectParameterLines turns a reply's direct
 * parameter back into lines of text. A refused argument leaves no event and puts the reason in the
 * error.
 */
#include "platform/appleevents/event_arguments.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

TEST(EventArguments, BuildsTheEventAndListsFromRepeatedKeys) {
    const auto parsed = ParseEventArguments(
        {"ZeES", "AUrl", "----=text:https://a/1", "Stqu=bool:true", "----=text:https://b/2",
         "Quid=magn:4294967295", "SPor=shor:-3", "long=long:7", "comp=comp:-9", "Loca=file:/tmp",
         "none=null", "Data=text:a=b:c", "AEh =bool:0"});
    ASSERT_TRUE(parsed.event) << parsed.error;
    const AppleEvent& event = *parsed.event;
    EXPECT_EQ(event.EventClass(), FourCC("ZeES"));
    EXPECT_EQ(event.EventID(), FourCC("AUrl"));
    // The key ---- was given twice, so its values become one list in the order of the arguments.
    // The keys given once below stay plain descriptors.
    EXPECT_EQ(*event.Param(keyDirectObject),
              Descriptor::List({Descriptor::Text("https://a/1"), Descriptor::Text("https://b/2")}));
    EXPECT_EQ(*event.Param(FourCC("Stqu")), Descriptor::Boolean(true));
    EXPECT_EQ(*event.Param(FourCC("Quid")), Descriptor::Magnitude(4294967295u));
    EXPECT_EQ(*event.Param(FourCC("SPor")), Descriptor::Short(-3));
    EXPECT_EQ(*event.Param(FourCC("long")), Descriptor::Long(7));
    EXPECT_EQ(*event.Param(FourCC("comp")), Descriptor::Comp(-9));
    EXPECT_EQ(*event.Param(FourCC("Loca")), Descriptor::File("/tmp"));
    EXPECT_EQ(*event.Param(FourCC("none")), Descriptor());
    // Only the first '=' and the first ':' after it divide the argument; later ones belong to the
    // value.
    EXPECT_EQ(*event.Param(FourCC("Data")), Descriptor::Text("a=b:c"));
    // The blank is the key's fourth character and must not be trimmed.
    EXPECT_EQ(*event.Param(FourCC("AEh ")), Descriptor::Boolean(false));
}

TEST(EventArguments, RefusesWhatIsNotTheInterface) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"ZeES"}, "needs a CLASS and an ID"},
        {{"ZeE", "AUrl"}, "four characters"},
        {{"ZeES", "AUrl", "---=text:x"}, "four-character KEY"},
        {{"ZeES", "AUrl", "----text:x"}, "four-character KEY"},
        {{"ZeES", "AUrl", "----=text"}, "no ':'"},
        {{"ZeES", "AUrl", "----=word:x"}, "unknown type 'word'"},
        {{"ZeES", "AUrl", "Stqu=bool:yes"}, "no bool value"},
        {{"ZeES", "AUrl", "Quid=magn:-1"}, "no magn value"},
        {{"ZeES", "AUrl", "SPor=shor:40000"}, "no shor value"},
        {{"ZeES", "AUrl", "none=null:x"}, "null takes no value"},
        {{"ZeES", "AUrl", "Loca=file:"}, "needs a path"},
        {{"ZeES", "AUrl", "Stqu=bool:y\nes"}, "'y\\x0aes' is no bool value"},
        {{"ZeES", "AUrl", "a\r\nb"}, "'a\\x0d\\x0ab' is not KEY=TYPE:VALUE"},
    };
    // Numbers are checked against their type: 40000 is past the 32767 a shor can hold, and magn
    // takes no minus sign. Control bytes from an argument show up in the error as escapes such as
    // \x0a.
    for (const auto& c : cases) {
        const auto parsed = ParseEventArguments(c.arguments);
        EXPECT_FALSE(parsed.event);
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
}

TEST(EventArguments, PrintsTheDirectParameterOneLinePerItem) {
    AppleEvent reply = AppleEvent::Reply();
    EXPECT_TRUE(DirectParameterLines(reply).empty());
    reply.PutParam(keyDirectObject,
                   Descriptor::List({Descriptor::Magnitude(12), Descriptor::Text("34"),
                                     Descriptor::Boolean(false), Descriptor()}));
    // Four items give three lines, as the null item has no text and is left out.
    EXPECT_EQ(DirectParameterLines(reply), (std::vector<std::string>{"12", "34", "false"}));
    reply.PutParam(keyDirectObject, Descriptor::Comp(-4));
    // A direct parameter that isn't a list prints as a list of one would.
    EXPECT_EQ(DirectParameterLines(reply), std::vector<std::string>{"-4"});
    reply.PutParam(keyDirectObject, Descriptor());
    EXPECT_TRUE(DirectParameterLines(reply).empty());
}

}  // namespace
}  // namespace zl

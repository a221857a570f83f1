// zlsend's command line: CLASS ID [KEY=TYPE:VALUE ...], the arguments split at NUL bytes.
#include <charconv>
#include <string>
#include <vector>

#include "platform/appleevents/codec.h"
#include "platform/appleevents/event_arguments.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::Descriptor;

// Splits the input into arguments, parses them into an event, and checks the event against the
// same arguments read independently. Arguments are grouped by their four-character key, and
// CheckItem compares each one with the item it produced. An event that can be encoded must also
// decode to an equal one. The limit bounds the number of arguments taken from a long input; the
// bytes after them are ignored.
constexpr std::size_t kMaxArguments = 64;

std::optional<std::int64_t> Decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits: "12x" stops before the x, and an empty or too
    // large number sets the error.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// One KEY=TYPE:VALUE argument gave `item`: it has that type and says that value.
void CheckItem(const Descriptor& item, std::string_view argument) {
    // Skips the four-character key and the "="; a shorter argument would make substr throw, so
    // only accepted arguments may come here.
    const std::string_view typeAndValue = argument.substr(5);
    const std::string_view type = typeAndValue.substr(0, 4);
    const std::string_view value =
        typeAndValue.substr(std::min<std::size_t>(5, typeAndValue.size()));
    if (type == "text") {
        FUZZ_CHECK(item.Type() == zl::typeChar && item.Bytes() == value);
    } else if (type == "bool") {
        FUZZ_CHECK(item.AsBoolean() == (value == "true" || value == "1"));
    } else if (type == "file") {
        FUZZ_CHECK(item.Type() == zl::typeFSRef && item.AsFile());
    } else if (type == "null") {
        FUZZ_CHECK(item.IsNull());
    } else {
        FUZZ_CHECK(zl::FourCCToString(item.Type()) == type);
        FUZZ_CHECK(item.AsInteger() == Decimal(value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    std::vector<std::string> arguments;
    while (!input.Rest().empty() && arguments.size() < kMaxArguments) {
        arguments.emplace_back(input.TakeUntil('\0'));
    }
    const zl::ParsedEventArguments parsed = zl::ParseEventArguments(arguments);
    FUZZ_CHECK(parsed.error.find('\n') == std::string::npos);
    if (!parsed.event) {
        FUZZ_CHECK(!parsed.error.empty());
        return 0;
    }
    const zl::AppleEvent& event = *parsed.event;
    FUZZ_CHECK(zl::FourCCToString(event.EventClass()) == arguments[0]);
    FUZZ_CHECK(zl::FourCCToString(event.EventID()) == arguments[1]);

    // Each key's arguments, in order, are its value's items; a key given once is the item itself.
    std::size_t argumentsSeen = 0;
    for (const auto& [key, value] : event.Params()) {
        std::vector<std::string_view> given;
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            if (arguments[i].compare(0, 4, zl::FourCCToString(key)) == 0) {
                given.push_back(arguments[i]);
            }
        }
        FUZZ_CHECK(!given.empty());
        argumentsSeen += given.size();
        // A list is unpacked only for a repeated key: "abcd=text:a" and "abcd=text:b" must give
        // two items in that order.
        const auto items = given.size() == 1 ? std::vector<Descriptor>{value} : value.Items();
        FUZZ_CHECK(items.size() == given.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            CheckItem(items[i], given[i]);
        }
    }
    // Class and ID are not parameters, so the rest must all turn up under some key; a dropped
    // argument would leave the sum short.
    FUZZ_CHECK(argumentsSeen == arguments.size() - 2);

    // What zlsend builds goes over the wire unchanged.
    if (const auto frame = zl::EncodeAppleEvent(event, zl::AppleEventKind::kEvent)) {
        const zl::DecodedAppleEvent decoded = zl::DecodeAppleEvent(*frame);
        FUZZ_CHECK(decoded.event && *decoded.event == event);
    }
    // The result is not looked at; the call is made so that a crash inside it shows.
    zl::DirectParameterLines(event);
    return 0;
}

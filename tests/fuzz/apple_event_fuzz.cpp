// Apple-event frames as another process of the user hands them to the application or to zlsend.
// The input is decoded as a whole frame, and again as the body of a frame with a correct length,
// so that the fuzzer reaches past the length check.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/appleevents/codec.h"
#include "platform/appleevents/event_arguments.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::AppleEvent;
using zl::AppleEventKind;
using zl::DecodedAppleEvent;
using zl::Descriptor;

std::string WithLength(std::string_view body) {
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
    }
    return frame.append(body);
}

std::size_t ListDepth(const Descriptor& value) {
    std::size_t deepest = 0;
    for (const Descriptor& item : value.Items()) {
        deepest = std::max(deepest, ListDepth(item));
    }
    return value.IsList() ? deepest + 1 : 0;
}

// Numbers have their size, and the coercions the handlers apply to what a peer sent agree with
// one another and give values of the type asked for.
void CheckValue(const Descriptor& value) {
    if (const auto fixed = zl::FixedDescriptorSize(value.Type())) {
        FUZZ_CHECK(value.Bytes().size() == *fixed);
    }
    for (zl::DescType type : {zl::typeChar, zl::typeMagnitude, zl::typeSInt16, zl::typeSInt32,
                              zl::typeSInt64, zl::typeBoolean, zl::typeFSRef, zl::typeAEList}) {
        const auto coerced = value.CoerceTo(type);
        if (coerced) {
            FUZZ_CHECK(coerced->Type() == type);
        }
    }
    const auto text = value.CoerceTo(zl::typeChar);
    FUZZ_CHECK(value.AsText() == (text ? text->AsText() : std::nullopt));
    const auto boolean = value.AsBoolean();
    FUZZ_CHECK(!boolean || value.CoerceTo(zl::typeBoolean)->AsBoolean() == boolean);
    const auto file = value.AsFile();
    FUZZ_CHECK(!file || !file->empty());
    for (const Descriptor& item : value.Items()) {
        CheckValue(item);
    }
}

void CheckDecoded(std::string_view frame) {
    const DecodedAppleEvent decoded = zl::DecodeAppleEvent(frame);
    FUZZ_CHECK(decoded.error.find('\n') == std::string::npos);
    if (!decoded.event) {
        FUZZ_CHECK(!decoded.error.empty());
        return;
    }
    FUZZ_CHECK(decoded.error.empty());
    FUZZ_CHECK(zl::FrameBodyLength(frame) == frame.size() - zl::kFrameLengthBytes);
    const AppleEvent& event = *decoded.event;
    FUZZ_CHECK(event.Params().size() <= zl::kMaxAppleEventParams);
    for (const auto& [key, value] : event.Params()) {
        FUZZ_CHECK(ListDepth(value) <= zl::kMaxAppleEventListDepth);
        CheckValue(value);
    }
    // The wire form has one spelling per event: encoding gives back the very bytes.
    const auto encoded = zl::EncodeAppleEvent(event, decoded.kind);
    FUZZ_CHECK(encoded && *encoded == frame);
    event.ErrorNumber();
    zl::DirectParameterLines(event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckDecoded(bytes);
    CheckDecoded(WithLength(bytes));
    return 0;
}

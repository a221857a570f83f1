/*
 * Turns command-line words into an Apple event and a reply's direct parameter into lines of text.
 * ParseEventArguments reads the two codes, splits the remaining words into key, type and value,
 * lets ParseValue make a descriptor of each, and adds the parameters to the event after the last
 * word has been read. The first bad word ends the parse with a message and no event. Outside text
 * quoted in a message goes through PrintableInMessage, so the message stays on one line.
 */
#include "platform/appleevents/event_arguments.h"

#include <charconv>
#include <filesystem>
#include <map>

#include "platform/appleevents/codec.h"

namespace zl {

namespace {

// T sets the range: -1 is refused for uint32_t and 40000 for int16_t. Trailing characters are
// refused as well.
template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Descriptor> ParseValue(const std::string& type, const std::string& value,
                                     std::string& error) {
    // The first argument serves to name T and its value is not read; make is the factory that
    // takes a T.
    auto number = [&]<typename T>(T, Descriptor (*make)(T)) -> std::optional<Descriptor> {
        if (auto parsed = ParseNumber<T>(value)) {
            return make(*parsed);
        }
        error = "'" + PrintableInMessage(value) + "' is no " + type + " value";
        return std::nullopt;
    };
    if (type == "text") {
        return Descriptor::Text(value);
    }
    if (type == "bool") {
        if (value == "true" || value == "1") {
            return Descriptor::Boolean(true);
        }
        if (value == "false" || value == "0") {
            return Descriptor::Boolean(false);
        }
        error = "'" + PrintableInMessage(value) + "' is no bool value (true, false, 1 or 0)";
        return std::nullopt;
    }
    if (type == "magn") {
        return number(std::uint32_t{}, &Descriptor::Magnitude);
    }
    if (type == "long") {
        return number(std::int32_t{}, &Descriptor::Long);
    }
    if (type == "shor") {
        return number(std::int16_t{}, &Descriptor::Short);
    }
    if (type == "comp") {
        return number(std::int64_t{}, &Descriptor::Comp);
    }
    if (type == "file") {
        if (value.empty()) {
            error = "file needs a path";
            return std::nullopt;
        }
        std::error_code ignored;
        // Resolved against this process's working folder, as the receiver may have another; if
        // that fails, the path goes out as written.
        const auto absolute = std::filesystem::absolute(value, ignored);
        return Descriptor::File(absolute.empty() ? std::filesystem::path(value) : absolute);
    }
    if (type == "null") {
        if (!value.empty()) {
            error = "null takes no value";
            return std::nullopt;
        }
        return Descriptor();
    }
    error = "unknown type '" + PrintableInMessage(type) +
            "' (text, bool, magn, long, shor, comp, file or null)";
    return std::nullopt;
}

}  // namespace

ParsedEventArguments ParseEventArguments(const std::vector<std::string>& arguments) {
    ParsedEventArguments result;
    if (arguments.size() < 2) {
        result.error = "an event needs a CLASS and an ID";
        return result;
    }
    FourCharCode eventClass = 0;
    FourCharCode eventID = 0;
    if (!ParseFourCC(arguments[0], eventClass) || !ParseFourCC(arguments[1], eventID)) {
        result.error = "CLASS and ID must be four characters each";
        return result;
    }
    AppleEvent event(eventClass, eventID);
    // Keys stay in the order they first appear, and their values collect here until the last word
    // is read.
    std::vector<std::pair<AEKeyword, std::vector<Descriptor>>> params;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        FourCharCode key = 0;
        // The length is tested first so that argument[4] exists.
        if (argument.size() < 5 || argument[4] != '=' || !ParseFourCC(argument.substr(0, 4), key)) {
            result.error = "'" + PrintableInMessage(argument) +
                           "' is not KEY=TYPE:VALUE with a four-character KEY";
            return result;
        }
        const std::string rest = argument.substr(5);
        // The first colon divides, so later ones belong to the value: text:a:b has the value a:b.
        // With no colon find returns npos and type is the whole rest, which is accepted for null
        // alone.
        const auto colon = rest.find(':');
        const std::string type = rest.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon == std::string::npos && type != "null") {
            result.error =
                "'" + PrintableInMessage(argument) + "' has no ':' between TYPE and VALUE";
            return result;
        }
        auto descriptor = ParseValue(type, value, result.error);
        if (!descriptor) {
            result.error = PrintableInMessage(argument.substr(0, 4)) + ": " + result.error;
            return result;
        }
        auto found = std::find_if(params.begin(), params.end(),
                                  [&](const auto& param) { return param.first == key; });
        if (found == params.end()) {
            params.push_back({key, {std::move(*descriptor)}});
        } else {
            found->second.push_back(std::move(*descriptor));
        }
    }
    // A key given once keeps its plain value; ----=long:1 ----=long:2 becomes a list of 1 and 2.
    for (auto& [key, values] : params) {
        event.PutParam(key, values.size() == 1 ? std::move(values.front())
                                               : Descriptor::List(std::move(values)));
    }
    result.event = std::move(event);
    return result;
}

// Opens one level of nested lists, so a list of lists gives a line per inner item. A value AsText
// cannot convert, such as a null inside a nested list, is shown as its type code in angle
// brackets, while a null at the top level is left out.
std::vector<std::string> DirectParameterLines(const AppleEvent& reply) {
    std::vector<std::string> lines;
    const Descriptor* direct = reply.Param(keyDirectObject);
    if (!direct) {
        return lines;
    }
    for (const Descriptor& item : direct->AsList()) {
        if (item.IsNull()) {
            continue;
        }
        if (item.IsList()) {
            for (const Descriptor& inner : item.Items()) {
                lines.push_back(inner.AsText().value_or("<" + FourCCToString(inner.Type()) + ">"));
            }
            continue;
        }
        lines.push_back(item.AsText().value_or("<" + FourCCToString(item.Type()) + ">"));
    }
    return lines;
}

}  // namespace zl

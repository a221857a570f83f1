/*
 * Keeps one process-wide table from English texts to translations and formats printf-like texts
 * from typed arguments. Loading parses a file into a fresh table and puts it in use only if the
 * file could be opened, so a failed load leaves the current texts alone. FormatString walks the
 * format and hands numeric directives to FormatNumber, which rebuilds each with a length that fits
 * the value it passes. The table has no lock, so loading must not overlap lookups on other
 * threads.
 */
#include "platform/strings/localized_strings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <unordered_map>

#include "platform/strings/resources.h"

namespace zl {
namespace {

std::unordered_map<std::string, std::string>& Table() {
    static std::unordered_map<std::string, std::string> table;
    return table;
}

// Reads one "quoted" token with \" \\ \n \r escapes starting at `pos`; false when there is none.
bool ReadQuoted(const std::string& line, std::size_t& pos, std::string& out) {
    // Text before the opening quote is skipped. On success `pos` ends just past the closing quote,
    // so a second call reads the next token of the line.
    pos = line.find('"', pos);
    if (pos == std::string::npos) {
        return false;
    }
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        // An escaped quote is consumed here and so does not end the token. \t works too, and any
        // other escaped character stands for itself.
        if (c == '\\' && pos + 1 < line.size()) {
            char e = line[++pos];
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        out.push_back(c);
    }
    return false;
}

// Formats one numeric directive through snprintf; `spec` holds flags, width and precision
// only (taken from the format, never from an argument) and `conversion` one character.
std::string FormatNumber(const std::string& spec, char conversion, const FormatArg& arg) {
    std::string directive = "%" + spec;
    char buffer[512];
    int written = 0;
    switch (conversion) {
        case 'd':
        case 'i': {
            long long value = std::holds_alternative<std::int64_t>(arg)
                                  ? std::get<std::int64_t>(arg)
                              : std::holds_alternative<std::uint64_t>(arg)
                                  ? static_cast<long long>(std::get<std::uint64_t>(arg))
                              : std::holds_alternative<double>(arg)
                                  ? static_cast<long long>(std::get<double>(arg))
                                  : 0;
            // The caller's length modifiers are already gone; "ll" matches the long long passed
            // here, as snprintf requires.
            directive += "lld";
            written = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // A negative integer shows its two's complement bits: -1 with 'x' gives sixteen f's.
            unsigned long long value =
                std::holds_alternative<std::uint64_t>(arg) ? std::get<std::uint64_t>(arg)
                : std::holds_alternative<std::int64_t>(arg)
                    ? static_cast<unsigned long long>(std::get<std::int64_t>(arg))
                    : 0;
            directive += "ll";
            directive += conversion;
            written = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
            break;
        }
        default: {
            double value = std::holds_alternative<double>(arg) ? std::get<double>(arg)
                           : std::holds_alternative<std::int64_t>(arg)
                               ? static_cast<double>(std::get<std::int64_t>(arg))
                           : std::holds_alternative<std::uint64_t>(arg)
                               ? static_cast<double>(std::get<std::uint64_t>(arg))
                               : 0.0;
            directive += conversion;
            written = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
            break;
        }
    }
    if (written < 0) {
        return {};
    }
    // snprintf returns the length the full text would have had, so it is capped at what the buffer
    // holds: "%600d" reports 600 but yields 511 characters.
    return std::string(buffer, std::min<std::size_t>(written, sizeof buffer - 1));
}

std::string ArgAsText(const FormatArg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg)) {
        return *text;
    }
    // Reals get %g and its six significant digits: 1234567.0 becomes 1.23457e+06.
    return FormatNumber("", std::holds_alternative<double>(arg) ? 'g' : 'd', arg);
}

std::optional<std::unordered_map<std::string, std::string>> ReadStringTable(
    const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::unordered_map<std::string, std::string> table;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t pos = 0;
        std::string key, value;
        // An entry must fit on one line. Lines without a key, a later '=' and a value are skipped,
        // and a repeated key keeps its last value.
        if (ReadQuoted(line, pos, key) && line.find('=', pos) != std::string::npos &&
            ReadQuoted(line, pos, value)) {
            table[key] = value;
        }
    }
    return table;
}

}  // namespace

std::string LocalizedString(std::string_view english) {
    const auto& table = Table();
    auto found = table.find(std::string(english));
    return found == table.end() ? std::string(english) : found->second;
}

bool LoadStringTable(const std::filesystem::path& file) {
    auto table = ReadStringTable(file);
    if (!table) {
        return false;
    }
    Table() = std::move(*table);
    return true;
}

void ClearStringTable() {
    Table().clear();
}

bool LoadApplicationStringTables() {
    // Read before the user's language, so that a missing English file returns with the table in
    // use untouched.
    auto english = ReadStringTable(ResourcesFolder() / "strings" / "en.strings");
    if (!english) {
        return false;
    }
    if (LoadStringTableForUserLanguage()) {
        // The user's table wins; the English one fills the keys it leaves out.
        Table().merge(*english);
    } else {
        Table() = std::move(*english);
    }
    return true;
}

bool LoadStringTableForUserLanguage() {
    std::string language;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides, even if its value is then
        // rejected: LC_ALL=C with LANG=fr_FR loads no translation.
        if (value && *value) {
            language = value;
            break;
        }
    }
    language = language.substr(0, language.find_first_of(".@"));
    // A language name is letters, digits and "_" only; nothing else reaches a path.
    if (language.empty() || language == "C" || language == "POSIX" ||
        language.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos) {
        return false;
    }
    const auto folder = ResourcesFolder() / "strings";
    for (const std::string& name : {language, language.substr(0, language.find('_'))}) {
        if (LoadStringTable(folder / (name + ".strings"))) {
            return true;
        }
    }
    return false;
}

std::string FormatString(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out.push_back(format[i]);
            continue;
        }
        std::size_t j = i + 1;
        // "%2$@": a translation may take the arguments in another order.
        std::optional<std::size_t> position;
        // Digits are a position only when '$' follows. In "%05d" they are left for the flags and
        // width below.
        if (std::size_t digits = format.find_first_not_of("0123456789", j);
            digits != j && digits != std::string_view::npos && format[digits] == '$') {
            position = std::stoul(std::string(format.substr(j, digits - j)));
            j = digits + 1;
        }
        std::string spec;
        // '*' is not accepted, so a width or precision cannot be taken from an argument.
        while (j < format.size() &&
               std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) {
            spec.push_back(format[j++]);
        }
        while (j < format.size() &&
               std::string_view("hlqzjL").find(format[j]) != std::string_view::npos) {
            ++j;
        }
        // The format ended inside a directive; the rest is copied as text, so "50%" stays "50%".
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        const char conversion = format[j];
        // Set before the `continue` branches below, so that the loop always resumes after the
        // conversion character.
        i = j;
        if (conversion == '%') {
            out.push_back('%');
            continue;
        }
        if (std::string_view("@sdiuxXofFeEgGc").find(conversion) == std::string_view::npos) {
            continue;  // an unknown directive prints nothing and takes no argument
        }
        // A positional directive does not advance `next`: "%2$@ %@" with a and b gives "b a".
        const std::size_t index = position ? *position - 1 : next++;
        if (position == std::size_t{0} || index >= args.size()) {
            continue;
        }
        const FormatArg& arg = args[index];
        if (conversion == '@' || conversion == 's') {
            out += ArgAsText(arg);
        } else if (conversion == 'c') {
            if (const auto* value = std::get_if<std::int64_t>(&arg)) {
                out.push_back(static_cast<char>(*value));
            }
        } else {
            out += FormatNumber(spec, conversion, arg);
        }
    }
    return out;
}

}  // namespace zl

/*
 * Builds the text of HTTP/1.x requests and response heads, and parses heads from bytes that arrive
 * in pieces. Outgoing requests are checked first and then laid out by a shared routine, which can
 * also mask values for the log. Incoming bytes gather in a buffer until a blank line ends the
 * head; then the buffer is split into lines and the fields go into the same ordered container that
 * requests use. A parser serves one head: after it has reported complete or bad it keeps that
 * answer, so a further head needs a new parser.
 */
#include "platform/net/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace zl::net {

namespace {

// The cast matters for bytes from 0x80 up: where char is signed they are negative, and
// std::tolower is undefined for such values.
char LowerChar(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The range test drops control characters, the blank, DEL and bytes from 0x80 up; the list drops
// the delimiters. "X-Id" passes as a token, "X Id" and "X:Id" do not.
bool IsTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The size test comes first so that the fixed indexes exist. "HTTP/1.1" has its digits at 5 and 7,
// while "HTTP/1.10" has nine characters and fails. On failure the two outputs are left untouched.
bool ParseVersion(std::string_view text, int& major, int& minor) {
    if (text.size() != 8 || !text.starts_with("HTTP/") || text[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(text[5])) ||
        !std::isdigit(static_cast<unsigned char>(text[7]))) {
        return false;
    }
    major = text[5] - '0';
    minor = text[7] - '0';
    return true;
}

// Consulted for both request and response log texts, so a name added to this list is masked in
// both.
bool IsMaskedField(std::string_view name) {
    for (std::string_view masked :
         {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"}) {
        if (EqualsIgnoringCase(name, masked)) {
            return true;
        }
    }
    return false;
}

std::string MaskValue(std::string_view name, std::string_view value) {
    if (EqualsIgnoringCase(name, "Cookie") || EqualsIgnoringCase(name, "Set-Cookie")) {
        return "<hidden>";
    }
    // Keep the scheme ("Basic", "Digest") so the log still tells what was answered.
    const auto blank = value.find(' ');
    return std::string(value.substr(0, blank)) + " <hidden>";
}

// Host is written from the URL, and a Host field in either set is skipped, so one Host line goes
// out. Apart from that the sets are not merged: a name present in both is written twice, and the
// caller has to keep them apart.
std::string HeadText(const HttpRequest& request, RequestTargetForm form,
                     const HttpHeaderFields& extraFields, bool masked) {
    std::string text = request.method + " " + RequestTarget(request.url, form) + " HTTP/1.1\r\n";
    text += "Host: " + request.url.Authority() + "\r\n";
    for (const auto* fields : {&request.headers, &extraFields}) {
        for (const auto& [name, value] : fields->All()) {
            if (EqualsIgnoringCase(name, "Host")) {
                continue;
            }
            text += name + ": " + (masked && IsMaskedField(name) ? MaskValue(name, value) : value) +
                    "\r\n";
        }
    }
    text += "\r\n";
    return text;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerChar(x) == LowerChar(y);
           });
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    // For an empty part std::search returns the start of the text, which is also its end when the
    // text is empty; the extra test makes an empty part count as found there too.
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char x, char y) { return LowerChar(x) == LowerChar(y); }) != text.end() ||
           part.empty();
}

bool IsSafeFieldText(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; without it the literal would end
    // after CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The new field goes to the end, not to the place of the old one. The views must not point into
// this container's own fields, because Remove destroys those strings before Add copies them.
void HttpHeaderFields::Set(std::string_view name, std::string_view value) {
    Remove(name);
    Add(name, value);
}

void HttpHeaderFields::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaderFields::Remove(std::string_view name) {
    std::erase_if(fields_,
                  [&](const auto& field) { return EqualsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpHeaderFields::Get(std::string_view name) const {
    for (const auto& [fieldName, value] : fields_) {
        if (EqualsIgnoringCase(fieldName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// An empty result means that the field is absent; a field present with an empty value gives one
// empty string.
std::vector<std::string> HttpHeaderFields::GetAll(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [fieldName, value] : fields_) {
        if (EqualsIgnoringCase(fieldName, name)) {
            values.push_back(value);
        }
    }
    return values;
}

std::string RequestTarget(const ConnectionUrl& url, RequestTargetForm form) {
    return form == RequestTargetForm::kAbsolute ? url.WithoutUserInfo() : url.pathAndQuery;
}

// The checks run over both field sets before text is built, so the result is a full message or
// nothing. A blank in the target is refused because it would split the request line into more than
// three parts. The body is appended as it stands and no length is added: the caller must supply
// Content-Length among the fields.
std::optional<std::string> SerializeRequest(const HttpRequest& request, RequestTargetForm form,
                                            const HttpHeaderFields& extraFields) {
    if (!IsToken(request.method) || !IsSafeFieldText(request.url.pathAndQuery) ||
        !IsSafeFieldText(request.url.host) ||
        request.url.pathAndQuery.find(' ') != std::string::npos) {
        return std::nullopt;
    }
    for (const auto* fields : {&request.headers, &extraFields}) {
        for (const auto& [name, value] : fields->All()) {
            if (!IsToken(name) || !IsSafeFieldText(value)) {
                return std::nullopt;
            }
        }
    }
    return HeadText(request, form, extraFields, false) + request.body;
}

std::string SerializeRequestForLog(const HttpRequest& request, RequestTargetForm form,
                                   const HttpHeaderFields& extraFields) {
    return HeadText(request, form, extraFields, true);
}

std::string HttpResponseHead::StatusLine() const {
    std::string line = "HTTP/" + std::to_string(versionMajor) + "." + std::to_string(versionMinor) +
                       " " + std::to_string(status);
    // Without a reason the blank is dropped too, giving "HTTP/1.1 204" with nothing trailing.
    if (!reason.empty()) {
        line += " " + reason;
    }
    return line;
}

namespace {
std::string ResponseText(const HttpResponseHead& head, bool masked) {
    std::string text = head.StatusLine() + "\r\n";
    for (const auto& [name, value] : head.headers.All()) {
        text +=
            name + ": " + (masked && IsMaskedField(name) ? MaskValue(name, value) : value) + "\r\n";
    }
    return text + "\r\n";
}
}  // namespace

std::string HttpResponseHead::Serialize() const {
    return ResponseText(*this, false);
}

std::string HttpResponseHead::SerializeForLog() const {
    return ResponseText(*this, true);
}

HttpHeadParser::HttpHeadParser(Kind kind, HttpHeadLimits limits) : kind_(kind), limits_(limits) {}

HttpHeadParser::Result HttpHeadParser::Feed(std::string_view bytes, std::size_t& consumed) {
    consumed = 0;
    // A settled parser takes nothing more: consumed stays 0 and the earlier result is repeated.
    if (state_ != Result::kIncomplete) {
        return state_;
    }
    // Look for the blank line one byte at a time, so nothing after the head is taken.
    for (const char c : bytes) {
        // Tested before the byte is stored, so a head of exactly maxHeadBytes still passes and the
        // next byte makes it bad.
        if (raw_.size() >= limits_.maxHeadBytes) {
            return state_ = Result::kBad;
        }
        raw_.push_back(c);
        ++consumed;
        // The test looks at the collected text, not at the current piece, so a blank line split
        // between two calls is still found. Lines may end in CRLF or in a bare LF.
        if (c == '\n' && (raw_.ends_with("\n\n") || raw_.ends_with("\n\r\n"))) {
            if (raw_.find_first_not_of("\r\n") == std::string::npos) {
                raw_.clear();  // blank lines before a message are ignored
                continue;
            }
            return state_ = ParseHead();
        }
    }
    return state_;
}

HttpHeadParser::Result HttpHeadParser::ParseHead() {
    if (raw_.find('\0') != std::string::npos) {
        return Result::kBad;
    }
    std::vector<std::string_view> lines;
    std::string_view rest(raw_);
    // The text ends with LF, so each pass finds one and the prefix removal stays in range. The
    // lines are views into raw_, which must not change until the fields have been copied out.
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.find('\r') != std::string_view::npos) {
            return Result::kBad;
        }
        // Dropping empty lines removes the closing one, and also a single blank line ahead of the
        // message, which Feed leaves in the buffer.
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    // The start line does not count as a field. The empty test must come first, or the subtraction
    // would wrap round.
    if (lines.empty() || lines.size() - 1 > limits_.maxFields) {
        return Result::kBad;
    }
    const std::string_view first = lines.front();
    HttpHeaderFields* fields = nullptr;
    if (kind_ == Kind::kResponse) {
        const auto sp = first.find(' ');
        if (sp == std::string_view::npos ||
            !ParseVersion(first.substr(0, sp), response_.versionMajor, response_.versionMinor)) {
            return Result::kBad;
        }
        const std::string_view statusText = first.substr(sp + 1, 3);
        const auto [end, ec] = std::from_chars(
            statusText.data(), statusText.data() + statusText.size(), response_.status);
        // Three characters must be used up, so "20 " fails. from_chars also takes a minus sign:
        // "-10" fills three characters and is stopped by the lower bound, as is "099".
        if (ec != std::errc() || end != statusText.data() + 3 || response_.status < 100) {
            return Result::kBad;
        }
        // What follows the code is empty or starts with a blank; "2000" leaves "0" here and is
        // refused.
        const std::string_view after = first.substr(sp + 1 + 3);
        if (!after.empty() && after.front() != ' ') {
            return Result::kBad;
        }
        response_.reason = std::string(TrimBlanks(after));
        fields = &response_.headers;
    } else {
        // Method and version are cut at the first and the last blank. Any further blank lands in
        // the target and is refused below, as in "GET  / HTTP/1.1", whose target would be " /".
        const auto sp1 = first.find(' ');
        const auto sp2 = first.rfind(' ');
        if (sp1 == std::string_view::npos || sp1 == sp2 ||
            !ParseVersion(first.substr(sp2 + 1), request_.versionMajor, request_.versionMinor) ||
            !IsToken(first.substr(0, sp1))) {
            return Result::kBad;
        }
        request_.method = std::string(first.substr(0, sp1));
        request_.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        if (request_.target.empty() || request_.target.find(' ') != std::string::npos) {
            return Result::kBad;
        }
        fields = &request_.headers;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto colon = line.find(':');
        // A folded line (leading blank) or a name with blanks is refused: it is how
        // requests are smuggled past a proxy.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
            return Result::kBad;
        }
        // The split is at the first colon, so "Host: a:80" keeps "a:80" as its value.
        fields->Add(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
    }
    return Result::kComplete;
}

}  // namespace zl::net

#include "platform/files/file_names.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <memory>

namespace zl {

namespace {

bool IsIllegalNameCharacter(UChar32 c) {
    const int8_t type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || c == '/' || c == ':';
}

bool IsHiddenControl(UChar32 c) {
    return u_charType(c) == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
}

// Walks `text` code point by code point; invalid sequences come out as U+FFFD.
template <typename Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        visit(c < 0 ? 0xFFFD : c);
    }
}

void AppendUtf8(std::string& out, UChar32 c) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, U8_MAX_LENGTH, c, error);
    if (!error) {
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
}

// `text` as valid UTF-8 without the code points `drop` picks.
std::string WithoutCodePoints(std::string_view text, bool (*drop)(UChar32)) {
    std::string kept;
    kept.reserve(text.size());
    ForEachCodePoint(text, [&](UChar32 c) {
        if (!drop(c)) {
            AppendUtf8(kept, c);
        }
    });
    return kept;
}

// The last code point boundary at or before `offset`.
size_t CodePointBoundaryAtOrBefore(std::string_view text, size_t offset) {
    while (offset > 0 && U8_IS_TRAIL(static_cast<uint8_t>(text[offset]))) {
        --offset;
    }
    return offset;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// The last grapheme boundary at or before `offset`, or 0 when there is none but the start.
size_t CharacterBoundaryAtOrBefore(std::string_view text, size_t offset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) {
        return CodePointBoundaryAtOrBefore(text, offset);
    }
    ubrk_setUText(it.get(), utext.get(), &status);
    if (U_FAILURE(status)) {
        return CodePointBoundaryAtOrBefore(text, offset);
    }
    // ICU moves an offset inside a code point back to its start and then looks before that.
    const auto at = static_cast<int32_t>(CodePointBoundaryAtOrBefore(text, offset));
    if (ubrk_isBoundary(it.get(), at)) {
        return static_cast<size_t>(at);
    }
    const int32_t before = ubrk_preceding(it.get(), at);
    return before == UBRK_DONE ? 0 : static_cast<size_t>(before);
}

}  // namespace

std::string TruncateAtCharacterBoundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    size_t cut = CharacterBoundaryAtOrBefore(text, maxBytes);
    if (cut == 0 && maxBytes > 0) {
        cut = CodePointBoundaryAtOrBefore(text, maxBytes);
    }
    return std::string(text.substr(0, cut));
}

std::string SanitizeFileName(std::string_view raw) {
    std::string name = WithoutCodePoints(raw, IsIllegalNameCharacter);
    // No download may end up hidden, however many dots a server puts in front.
    name.erase(0, name.find_first_not_of('.'));
    name = TruncateAtCharacterBoundary(name, kMaxSanitizedNameBytes);
    if (name.empty()) {
        return std::string(kFallbackFileName);
    }
    return name;
}

std::string SanitizeDisplayText(std::string_view raw) {
    return WithoutCodePoints(raw, IsHiddenControl);
}

bool IsSafeFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= kMaxFileNameBytes &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> ChildPath(const std::filesystem::path& folder,
                                               std::string_view name) {
    if (!IsSafeFileName(name)) {
        return std::nullopt;
    }
    return folder / std::filesystem::path(std::string(name));
}

}  // namespace zl

#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zl {

// The longest name the file system takes, in bytes of UTF-8 (ext4 counts bytes).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The longest name a name from outside may have: room is left for the longest numbered
// suffix the program adds, ".4294967295.partial" and a spare byte.
inline constexpr std::size_t kMaxSanitizedNameBytes = kMaxFileNameBytes - 20;

// The name given to a file whose outside name leaves nothing usable.
inline constexpr std::string_view kFallbackFileName = "index";

// The one gate for every name that comes from outside (a URL, a server header, a peer's
// listing, the queue file, a script): invalid UTF-8 becomes U+FFFD; control and format
// characters, "/" and ":" are removed; every leading "." is removed, so no name is hidden; a
// name left empty becomes "index"; the result is cut to kMaxSanitizedNameBytes at a character
// boundary. The result is always one safe path component.
std::string SanitizeFileName(std::string_view raw);

// The gate for text a peer sends to be shown (a computer, folder or file name): invalid UTF-8
// becomes U+FFFD; C0 and C1 controls, DEL and the bidirectional controls are removed, so the
// text can neither drive a terminal nor reorder the text shown around it.
std::string SanitizeDisplayText(std::string_view raw);

// The longest prefix of `text` of at most `maxBytes` bytes that ends at a user-perceived
// character boundary (a grapheme cluster never loses its accents), falling back to a code
// point boundary when one cluster alone is longer than `maxBytes`.
std::string TruncateAtCharacterBoundary(std::string_view text, std::size_t maxBytes);

// True for a name that is exactly one path component: not empty, not "." or "..", no "/" and
// no NUL, at most kMaxFileNameBytes bytes.
bool IsSafeFileName(std::string_view name);

// `folder`/`name` when the name is safe, so the path stays inside the folder; else nothing.
std::optional<std::filesystem::path> ChildPath(const std::filesystem::path& folder,
                                               std::string_view name);

}  // namespace zl

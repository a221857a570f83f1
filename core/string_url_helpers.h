#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url.h"

namespace zl {

// The cap of one pattern expansion: more URLs than this is refused, not allocated.
inline constexpr std::size_t kMaxExpandedURLs = 10000;

// Appended to the name of an FTP folder download.
inline constexpr std::string_view kFTPFolderNameSuffix = " (Folder)";

enum class TextEncoding { UTF8, Latin1 };

// The pieces of `text` between the delimiters, at least one; two delimiters in a row give an
// empty piece. The pieces point into `text`.
std::vector<std::string_view> SplitCString(std::string_view text, char delimiter);

// A bundle version text as one number: the first three "."-separated parts, each read from
// its leading digits, weighted 1,000,000, 1,000 and 1 ("3.0.1b2" is 3,000,001).
std::uint32_t GetBundleVersion(std::string_view bundleVersionText);

// A name cut for the file system: at most 255 bytes, at a character boundary.
std::string CopyTruncatedUniChars(std::string_view name);

// `text` cut to at most `maxBytes` bytes at a character boundary.
std::string CopyTruncatedString(std::string_view text, std::size_t maxBytes);

// The file name a download of `url` gets: its last path component without escapes, passed
// through the one name sanitiser, with " (Folder)" for an FTP folder.
std::string CopyFileNameForURL(const Url& url);

// The last path component of the URL (escapes kept); empty when the URL has no path.
std::string CopyURLLastPathComponent(const Url& url);

// The URL's text without its user name, password and "@"; nothing when that is no URL.
std::optional<std::string> CopyURLWithoutUserInfo(const Url& url);

// `text` with each "%@" replaced by the next argument, in order; arguments are never read as
// formats. A "%@" without an argument left stays as it is.
std::string FillObjectPlaceholders(std::string_view text,
                                   std::initializer_list<std::string_view> args);

// "{", "}", "[" and "]" as "%7B", "%7D", "%5B" and "%5D".
std::string EscapeURLBrackets(std::string_view text);

// Percent-escapes the UTF-8 `text`: every character RFC 2396 does not allow in a URL (space,
// "%", "#", "{", "[", non-ASCII...) and every character of `legalToEscape`, except those of
// `leaveUnescaped`; then escapes that were already in the text are restored ("%2541" and
// "%%41" become "%41"), so escaping twice never doubles an escape.
std::string CopyPercentEscaped(std::string_view text, std::string_view leaveUnescaped = {},
                               std::string_view legalToEscape = {});

// Replaces every "%" and two hex digits by its byte and reads the bytes in `encoding`;
// nothing when they are not valid text in it.
std::optional<std::string> ReplacePercentEscapes(std::string_view text, TextEncoding encoding);

// `urlText` with `user` and `password` as its user information (escaped, "@" and ":" too),
// replacing any it had; a copy of `urlText` without a user; nothing when the result is no URL.
std::optional<std::string> CopyURLWithCredentials(std::string_view urlText,
                                                  std::optional<std::string_view> user,
                                                  std::string_view password);

// The leading decimal number as strtoll reads it (spaces and a sign allowed); 0 when nothing
// can be read or the text is 32 bytes or longer.
std::int64_t ParseSInt64(std::string_view text);

// True when `prefix` is empty or `text` begins with it (exact, case-sensitive).
bool MatchesPrefix(std::string_view text, std::string_view prefix);

// Expands URL patterns: "{a,b}" alternatives first, then "[n-m]" number ranges (zero-padded
// to the width of n) or "[a-z]" letter ranges, depth first, in input order. Nothing when the
// result would hold more than `limit` URLs.
std::optional<std::vector<std::string>> ExpandURLPatterns(const std::vector<std::string>& urls,
                                                          std::size_t limit = kMaxExpandedURLs);

}  // namespace zl

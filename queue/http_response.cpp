/*
 * Decides what an HTTP answer means for a download stream and reads the headers that this needs.
 * DecideHTTPResponse goes by the status and gives a ResponseDecision (go on, close with reasons,
 * answer a log-in, redirect, take a changed file), while writing what it learns, such as
 * validators, flags and a new URL, into the mirror for later requests. The file-name functions
 * work apart from it: ValidatedFileName tries the plain form of Content-Disposition, then the
 * extended form, then the URL's name, and cleans the result.
 */
#include "queue/http_response.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/string_url_helpers.h"
#include "platform/files/file_names.h"

namespace zl {

namespace {

using Action = ResponseDecision::Action;
constexpr CloseReasons kFatal = CloseReason::kError | CloseReason::kFatal;
constexpr CloseReasons kRangeRefused = CloseReason::kError | CloseReason::kRangeNotHonoured;
constexpr CloseReasons kRangeRefusedKeepFromZero = kRangeRefused | CloseReason::kKeepFromZero;
constexpr CloseReasons kQuickRetry = CloseReason::kError | CloseReason::kQuickRetry;
constexpr CloseReasons kBusyRetry = CloseReason::kError | CloseReason::kLongRetry;

// Reads a signed number at `pos` and moves `pos` behind it. Spaces and "+" are not skipped;
// without digits, or with a value beyond 64 bits, the result is none and `pos` stays.
std::optional<std::int64_t> ReadDecimal(std::string_view text, std::size_t& pos) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    pos = static_cast<std::size_t>(end - text.data());
    return value;
}

bool IsValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the number of bytes to follow: 0xC3 >> 5 is 6, so one
        // more is needed, and 0xA9 passes as that one because 0xA9 >> 6 is 2. A continuation byte
        // in the lead position gives -1.
        const int extra = c < 0x80         ? 0
                          : (c >> 5) == 6  ? 1
                          : (c >> 4) == 14 ? 2
                          : (c >> 3) == 30 ? 3
                                           : -1;
        // A sequence cut off by the end of the text fails here, which also keeps the loop below
        // inside the text.
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

void SetFlag(Mirror& mirror, std::string_view key) {
    mirror.attributes.insert_or_assign(std::string(key), Value::Boolean(true));
}

void SetText(Mirror& mirror, std::string_view key, const std::string& value) {
    mirror.attributes.insert_or_assign(std::string(key), Value::String(value));
}

bool HasNoDate(const Mirror& mirror) {
    return mirror.attributes.contains(std::string(kMirrorNoDateKey));
}

// Fields already set in `decision` go along; without one, the caller has to add the error itself.
ResponseDecision Close(CloseReasons reasons, ResponseDecision decision = {}) {
    decision.action = Action::kClose;
    decision.reasons = reasons;
    return decision;
}

// A validator the server sent that differs from the one stored for the mirror.
bool ValidatorChanged(const net::HttpHeaderFields& headers, const Mirror& mirror,
                      std::string_view header, std::string_view key) {
    // A validator missing on either side counts as unchanged.
    const auto sent = headers.Get(header);
    const std::string* stored = FindString(mirror.attributes, key);
    return sent && stored && *sent != *stored;
}

// The range check of a 200 answer to a ranged request; none when the answer may go on.
std::optional<ResponseDecision> CheckWholeAnswerToRange(const net::HttpResponseHead& response,
                                                        const ResponseContext& context,
                                                        Mirror& mirror) {
    const auto contentRange = response.headers.Get("Content-Range");
    const bool readable = contentRange && IsValidUTF8(*contentRange);
    // A 200 answer may still carry just the rest of the file; a Content-Range starting at the
    // wanted byte shows that.
    if (readable && ParseContentRange(*contentRange).start == context.rangeLocation)
        return std::nullopt;
    // The first mismatch only marks the mirror and asks for a quick retry; the next one, with the
    // mark already there, gives up restarts for this stream.
    if (!HasNoDate(mirror)) {
        SetFlag(mirror, kMirrorNoDateKey);
        return Close(kQuickRetry);
    }
    ResponseDecision decision;
    decision.streamNoRestarts = true;
    // Without Content-Range the data begins at byte 0, hence kKeepFromZero, and the mirror is
    // marked against restarts as well. A readable range with another start marks only the stream.
    if (!contentRange) {
        SetFlag(mirror, kMirrorNoRestartsKey);
        return Close(kRangeRefusedKeepFromZero, decision);
    }
    if (!readable)
        SetFlag(mirror, kMirrorNoRestartsKey);
    return Close(kRangeRefused, decision);
}

std::optional<ResponseDecision> CheckPartialAnswer(const net::HttpResponseHead& response,
                                                   const ResponseContext& context, Mirror& mirror,
                                                   ResponseDecision& decision) {
    const auto contentRange = response.headers.Get("Content-Range");
    if (!contentRange || !IsValidUTF8(*contentRange)) {
        decision.streamNoRestarts = true;
        SetFlag(mirror, kMirrorNoRestartsKey);
        return Close(contentRange ? kRangeRefused : kRangeRefusedKeepFromZero, decision);
    }
    // The total is kept even when the start is wrong, so a refused range can still tell the file's
    // size.
    const ContentRange parsed = ParseContentRange(*contentRange);
    if (parsed.total)
        decision.expectedSize = *parsed.total;
    if (parsed.start != context.rangeLocation) {
        decision.streamNoRestarts = true;
        return Close(kRangeRefused, decision);
    }
    return std::nullopt;
}

// What the validating stream learns from any successful answer.
void LearnValidators(const net::HttpResponseHead& response, Mirror& mirror,
                     ResponseDecision& decision) {
    const auto acceptRanges = response.headers.Get("Accept-Ranges");
    if (acceptRanges && acceptRanges->find("none") != std::string::npos) {
        decision.streamNoRestarts = true;
        SetFlag(mirror, kMirrorNoRestartsKey);
    }
    if (const auto lastModified = response.headers.Get("Last-Modified")) {
        SetText(mirror, kMirrorDateStringKey, *lastModified);
    }
}

std::string ConnectionUrlText(const net::ConnectionUrl& url) {
    std::string text = url.scheme + "://";
    if (url.hasUserInfo) {
        text += url.user;
        if (!url.password.empty())
            text += ":" + url.password;
        text += "@";
    }
    return text + url.Authority() + url.pathAndQuery;
}

}  // namespace

ContentRange ParseContentRange(std::string_view value) {
    ContentRange range;
    std::size_t pos = value.find("bytes");
    if (pos == std::string_view::npos)
        return range;
    pos += 5;
    if (pos < value.size() && value[pos] == ':')
        ++pos;
    while (pos < value.size() && value[pos] == ' ')
        ++pos;
    range.start = ReadDecimal(value, pos).value_or(0);
    const std::size_t slash = value.find('/', pos);
    if (slash != std::string_view::npos) {
        std::size_t totalPos = slash + 1;
        range.total = ReadDecimal(value, totalPos);
        // A negative total would reach the task as a size other than "unknown".
        if (range.total && *range.total < 0)
            range.total.reset();
    }
    return range;
}

// -1 means unknown: no header, unreadable text, a negative or overflowing number, or 2147483647,
// as in the FTP code. 0 is a real length. Only leading blanks are skipped and text after the
// digits is ignored, so " 1024 " gives 1024.
std::int64_t ParseAnnouncedLength(const std::optional<std::string>& value) {
    if (!value || !IsValidUTF8(*value))
        return -1;
    std::size_t pos = value->find_first_not_of(" \t");
    if (pos == std::string::npos)
        return -1;
    const auto length = ReadDecimal(*value, pos);
    if (!length || *length < 0 || *length == 2147483647)
        return -1;
    return *length;
}

namespace {

// Works byte by byte, so an offset found in the lowered copy fits the original text too.
std::string Lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// RFC 5987 value-chars: attr-char or a "%" with two hexadecimal digits.
bool AreValueChars(std::string_view text) {
    constexpr std::string_view kMarks = "!#$&+-.^_`|~";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end fails, while "%41" passes and
            // `i` jumps over its digits.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!std::isalnum(c) &&
                   kMarks.find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Cuts at "?", so "a.txt?x=1" becomes "a.txt". A name of nothing but control characters, colons,
// slashes and dots, such as "..", gives none, and so does an empty one, for which all_of is true.
std::optional<std::string> CleanDecodedName(std::string name) {
    if (const std::size_t query = name.find('?'); query != std::string::npos)
        name.erase(query);
    const bool nothingUsable = std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7F || c == ':' || c == '/' || c == '.';
    });
    if (nothingUsable)
        return std::nullopt;
    return SanitizeFileName(name);
}

}  // namespace

// Returns the name as written, with its escapes. The search for "filename=" does not hit
// "filename*=", since the star stands before the equals sign.
std::optional<std::string> FileNameFromContentDisposition(std::string_view value) {
    const std::string lower = Lowercase(value);
    constexpr std::string_view kKey = "filename=";
    const std::size_t quoted = lower.find("filename=\"");
    if (quoted != std::string::npos) {
        // kKey ends before the quote, so `open` is the quote's position: 9 for a value beginning
        // with filename="a.txt". A missing closing quote gives none instead of falling back to the
        // unquoted form.
        const std::size_t open = quoted + kKey.size();
        const std::size_t close = value.find('"', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        return std::string(value.substr(open + 1, close - open - 1));
    }
    const std::size_t plain = lower.find(kKey);
    if (plain == std::string::npos)
        return std::nullopt;
    const std::size_t begin = plain + kKey.size();
    const std::size_t end = value.find(';', begin);
    return std::string(value.substr(begin, end == std::string_view::npos ? end : end - begin));
}

// Expects charset'language'chars: UTF-8'en'na%C3%AFve.txt splits at its two quotes, the language
// is skipped and the rest is decoded. Charsets other than the two below give none.
std::optional<std::string> FileNameFromExtendedDisposition(std::string_view value) {
    constexpr std::string_view kKey = "filename*=";
    const std::size_t key = Lowercase(value).find(kKey);
    if (key == std::string::npos)
        return std::nullopt;
    std::string_view ext = value.substr(key + kKey.size());
    // A ";" within the name has to be escaped, as AreValueChars demands, so the first one ends the
    // parameter.
    ext = ext.substr(0, ext.find(';'));
    const std::size_t first = ext.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    ext = ext.substr(first, ext.find_last_not_of(" \t") - first + 1);
    const std::size_t charsetEnd = ext.find('\'');
    const std::size_t languageEnd =
        charsetEnd == std::string_view::npos ? charsetEnd : ext.find('\'', charsetEnd + 1);
    if (languageEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view charset = ext.substr(0, charsetEnd);
    const std::string_view chars = ext.substr(languageEnd + 1);
    if (!AreValueChars(chars))
        return std::nullopt;
    if (net::EqualsIgnoringCase(charset, "UTF-8"))
        return ReplacePercentEscapes(chars, TextEncoding::UTF8);
    if (net::EqualsIgnoringCase(charset, "ISO-8859-1"))
        return ReplacePercentEscapes(chars, TextEncoding::Latin1);
    return std::nullopt;
}

std::optional<std::string> CleanDispositionName(std::string_view raw) {
    return CleanDecodedName(
        ReplacePercentEscapes(raw, TextEncoding::UTF8).value_or(std::string(raw)));
}

// A plain name decides even when cleaning leaves nothing of it: the result is then none, not the
// URL's name. The extended form skips CleanDispositionName because a second decoding would turn a
// literal "%41" in the name into "A".
std::optional<std::string> ValidatedFileName(std::optional<std::string> urlName,
                                             const std::optional<std::string>& disposition) {
    if (disposition) {
        if (auto given = FileNameFromContentDisposition(*disposition))
            return CleanDispositionName(*given);
        // Only a name in the extended form: it is given decoded already.
        if (auto extended = FileNameFromExtendedDisposition(*disposition))
            return CleanDecodedName(std::move(*extended));
    }
    return urlName ? CleanDispositionName(*urlName) : std::nullopt;
}

// A URL that does not parse matches nothing, not even itself, so in doubt credentials are held
// back.
bool SameOrigin(const Url& a, const Url& b) {
    const auto ca = net::ParseUrl(a.Text());
    const auto cb = net::ParseUrl(b.Text());
    return ca && cb && ca->scheme == cb->scheme && net::EqualsIgnoringCase(ca->host, cb->host) &&
           ca->EffectivePort() == cb->EffectivePort();
}

std::optional<Url> ResolveRedirect(const Url& current, std::string_view location) {
    const auto base = net::ParseUrl(current.Text());
    if (!base)
        return std::nullopt;
    auto target = net::ResolveReference(*base, location);
    // A Location that does not resolve as it stands, for example because of unescaped characters,
    // gets a second try with them escaped.
    if (!target)
        target = net::ResolveReference(*base, CopyPercentEscaped(location));
    if (!target)
        return std::nullopt;
    if (target->scheme != "http" && target->scheme != "https" && target->scheme != "ftp") {
        return std::nullopt;
    }
    auto resolved = Url::Parse(ConnectionUrlText(*target));
    if (!resolved)
        return std::nullopt;
    // A password written for one server is never handed to another.
    if (resolved->HasUserInfo() && !SameOrigin(*resolved, current)) {
        resolved = resolved->WithoutUserInfo();
    }
    return resolved;
}

int SendBufferSizeForLimit(std::int32_t limit, int maxStreams) {
    // A limit of 100000 over 4 streams gives 25000 each; 20000 over 4 would be 5000 and is raised
    // to 8192. The inner max keeps 0 streams from dividing by zero.
    return std::max(limit / std::max(maxStreams, 1), 8192);
}

// `mirror` is changed on every path: kMirrorValidatedKey is set before the status is looked at,
// even for an answer that closes the stream.
ResponseDecision DecideHTTPResponse(const net::HttpResponseHead& response,
                                    const ResponseContext& context, Mirror& mirror) {
    const auto& headers = response.headers;
    SetFlag(mirror, kMirrorValidatedKey);
    ResponseDecision decision;
    decision.error = {net::ErrorDomain::kHTTP, response.status};
    const int status = response.status;

    if (status == 401) {
        const auto challenge = headers.Get("WWW-Authenticate");
        // Only a first Digest challenge is answered; a 401 after that is fatal, which keeps a
        // wrong password from being sent over and over.
        if (challenge && net::ContainsIgnoringCase(*challenge, "Digest") &&
            !context.hasAuthChallenge && !context.digestAnswered) {
            decision.action = Action::kAnswerAuth;
            return decision;
        }
        return Close(kFatal, decision);
    }
    if (status == 407) {
        // With a proxy challenge already held, another 407 ends the stream instead of starting a
        // new round.
        if (context.hasProxyChallenge)
            return Close(kFatal, decision);
        decision.action = Action::kAnswerProxy;
        return decision;
    }
    if (status == 421 || status == 503) {
        decision.oneConnection = true;
        const auto squid = headers.Get("X-Squid-Error");
        // A proxy's answer about a failed host lookup is not a busy server: it is reported as a
        // kNetDB error and is fatal instead of waiting for a long retry.
        if (squid && squid->find("ERR_DNS_FAIL") != std::string::npos) {
            decision.error = {net::ErrorDomain::kNetDB, 7};
            return Close(kFatal, decision);
        }
        return Close(kBusyRetry, decision);
    }
    if (status == 200) {
        if (context.downloadLimit)
            decision.sendBufferSize =
                SendBufferSizeForLimit(*context.downloadLimit, context.maxStreams);
        if (context.rangeLocation > 0) {
            // With "If-Range" a whole answer says the file changed, unless the validators
            // match (then the server simply ignores "If-Range").
            if (context.ifRangeSent &&
                (ValidatorChanged(headers, mirror, "Last-Modified", kMirrorDateStringKey) ||
                 ValidatorChanged(headers, mirror, "ETag", kMirrorETagKey))) {
                decision.action = Action::kEntityChanged;
            } else if (auto closed = CheckWholeAnswerToRange(response, context, mirror)) {
                // CheckWholeAnswerToRange builds its own decision, so the HTTP error is put in
                // here.
                closed->error = decision.error;
                return *closed;
            }
        }
        // Stored only after ValidatorChanged has compared the old tag; earlier, the new one would
        // be compared with itself.
        if (const auto etag = headers.Get("ETag"))
            SetText(mirror, kMirrorETagKey, *etag);
        // Other streams skip Content-Length, since under an honoured range it may count only the
        // rest of the file.
        if (context.validate || decision.action == Action::kEntityChanged) {
            decision.expectedSize = ParseAnnouncedLength(headers.Get("Content-Length"));
        }
        const auto acceptRanges = headers.Get("Accept-Ranges");
        if (acceptRanges && net::ContainsIgnoringCase(*acceptRanges, "none")) {
            decision.streamNoRestarts = true;
            SetFlag(mirror, kMirrorNoRestartsKey);
        }
        if (decision.action == Action::kEntityChanged) {
            // The new version's validators replace the old pair whole.
            if (const auto lastModified = headers.Get("Last-Modified"))
                SetText(mirror, kMirrorDateStringKey, *lastModified);
            else
                mirror.attributes.erase(std::string(kMirrorDateStringKey));
            // A new tag was stored above, so just a missing one needs work: the old version's tag
            // would otherwise stay beside the new date.
            if (!headers.Get("ETag"))
                mirror.attributes.erase(std::string(kMirrorETagKey));
            return decision;
        }
    } else if (status == 206) {
        if (context.rangeLocation > 0) {
            if (auto closed = CheckPartialAnswer(response, context, mirror, decision)) {
                closed->error = decision.error;
                return *closed;
            }
        } else if (context.validate) {
            // A part from byte 0 that nobody asked for: the file is as long as its total says,
            // not as long as the part.
            const auto contentRange = headers.Get("Content-Range");
            // "bytes 0-99/5000" gives 5000; without a readable total expectedSize stays as it was.
            const auto total = contentRange && IsValidUTF8(*contentRange)
                                   ? ParseContentRange(*contentRange).total
                                   : std::nullopt;
            if (total)
                decision.expectedSize = *total;
        }
    } else if (status >= 300 && status <= 349) {
        const auto location = headers.Get("Location");
        // An answer without Location, such as a 304, is fatal here too, not just one redirect too
        // many.
        if (!location || context.redirects >= kMaxRedirects)
            return Close(kFatal, decision);
        const auto target = ResolveRedirect(mirror.url, *location);
        if (!target)
            return Close(kFatal, decision);
        // Another origin learns only which origin sent it there, after a restart too.
        const auto referer =
            SameOrigin(*target, mirror.url) ? RefererText(mirror.url) : OriginText(mirror.url);
        if (referer)
            SetText(mirror, kMirrorRefererKey, *referer);
        else
            mirror.attributes.erase(std::string(kMirrorRefererKey));
        // Overwritten only now, because the target was resolved against the old URL and the
        // referer was taken from it.
        mirror.url = *target;
        // As browsers do: these go on with GET, the form left behind for every later stream
        // and restart too; 307 and 308 post it again.
        if (status == 301 || status == 302 || status == 303)
            mirror.attributes.erase(std::string(kMirrorFormDataKey));
        decision.action = Action::kRedirect;
        decision.redirectScheme = std::string(target->Scheme());
        return decision;
    } else if (status < 200 || status >= 400) {
        decision.keepStatusLine = true;
        return Close(kFatal, decision);
    }

    if (context.validate)
        LearnValidators(response, mirror, decision);
    return decision;
}

}  // namespace zl

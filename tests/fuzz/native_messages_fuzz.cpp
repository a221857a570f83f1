// What the browser host reads from the browser: length-framed messages, however the reads split
// them, and the JSON requests inside them.
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser/webextension/native_host.h"
#include "browser/webextension/native_messages.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Json = nlohmann::json;
using zl::HostRequest;
using zl::ReceivedMessage;

// Compares MessageReader with a separate model of the framing, then reads every message as a
// request. ExpectedMessages unpacks the whole input, the reader does the same in one feed and
// again in pieces, and the three lists must agree. A download or link is then written out as JSON
// and read once more, and must come back equal in the compared fields. The raw input is also tried
// as a message of its own, before any framing.
bool SameMessages(const std::vector<ReceivedMessage>& a, const std::vector<ReceivedMessage>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.json == y.json && x.oversized == y.oversized;
    });
}

// The frames as the browser writes them: a length in the machine's order, then the message.
std::vector<ReceivedMessage> ExpectedMessages(std::string_view bytes) {
    std::vector<ReceivedMessage> messages;
    // Fewer than four bytes left is a length still on its way: the loop ends and nothing is
    // reported for it.
    while (bytes.size() >= sizeof(std::uint32_t)) {
        std::uint32_t length = 0;
        // Copied rather than cast, since the bytes may be unaligned. On a little-endian machine 02
        // 00 00 00 reads as 2.
        std::memcpy(&length, bytes.data(), sizeof length);
        bytes.remove_prefix(sizeof length);
        if (length > zl::kMaxMessageBytes) {
            // Reported once its first bytes are in, the rest dropped unread.
            const std::size_t head = std::min<std::size_t>(length, zl::kOversizedHeadBytes);
            // Until the whole head has arrived an oversized message is not reported at all.
            if (bytes.size() < head) {
                break;
            }
            messages.push_back({std::string(bytes.substr(0, head)), true});
            // The body may have arrived only in part, and remove_prefix must not go past the end
            // of the view. When it is all there, the next frame starts right behind it.
            bytes.remove_prefix(std::min<std::size_t>(length, bytes.size()));
        } else if (length <= bytes.size()) {
            // A length of zero is a message too: an empty one, after which the loop goes on.
            messages.push_back({std::string(bytes.substr(0, length)), false});
            bytes.remove_prefix(length);
        } else {
            break;
        }
    }
    return messages;
}

Json CookiesJson(const zl::ReportedCookies::Table& table) {
    Json cookies = Json::object();
    for (const auto& [url, pairs] : table) {
        Json list = Json::array();
        for (const auto& [name, value] : pairs) {
            // Each inner pair starts with a string, so the JSON library builds an object from the
            // list. An array of such objects keeps the order and any repeated names, which an
            // object keyed by cookie name would lose.
            list.push_back({{"name", name}, {"value", value}});
        }
        cookies[url] = std::move(list);
    }
    return cookies;
}

// The request written out again as the extension would send it.
Json RequestJson(const HostRequest& read) {
    if (read.kind == HostRequest::Kind::kLink) {
        Json link = {{"type", "link"}, {"url", read.url}, {"cookies", CookiesJson(read.cookies)}};
        // Optional fields are written only when set, so that an absent one is still absent when
        // read back, not null or empty.
        if (read.pageUrl) {
            link["pageUrl"] = *read.pageUrl;
        }
        return link;
    }
    // Any kind but a link is written as a download, so callers must pass only these two kinds.
    const zl::ResponseRequest& download = read.download;
    Json json = {{"type", "download"},        {"id", read.id},
                 {"url", download.url},       {"mime", download.mimeType},
                 {"method", download.method}, {"cookies", CookiesJson(read.cookies)}};
    if (download.refererHeader) {
        json["referrer"] = *download.refererHeader;
    }
    if (download.body) {
        json["body"] = *download.body;
    }
    return json;
}

std::string ErrorText(const std::string& fault) {
    // A fault may hold bytes that are not valid UTF-8. The default handler would throw on them;
    // this one puts the replacement character in their place.
    return Json({{"message", fault}}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Compares the fields of both kinds, so a value that turns up in a field the kind does not use
// counts as a difference as well.
bool SameRequest(const HostRequest& a, const HostRequest& b) {
    return a.kind == b.kind && a.id == b.id && a.url == b.url && a.pageUrl == b.pageUrl &&
           a.cookies == b.cookies && a.fault == b.fault && a.download.url == b.download.url &&
           a.download.mimeType == b.download.mimeType && a.download.method == b.download.method &&
           a.download.body == b.download.body &&
           a.download.refererHeader == b.download.refererHeader;
}

void CheckRequest(const ReceivedMessage& message) {
    const HostRequest read = zl::ReadHostRequest(message);
    // The id is null when there is none to report; any other JSON type, a string or a fraction,
    // fails.
    FUZZ_CHECK(read.id.is_null() || read.id.is_number_integer());
    switch (read.kind) {
        case HostRequest::Kind::kFault:
            FUZZ_CHECK(!read.fault.empty());
            // The error answer carries the message's own text: it must still make JSON.
            FUZZ_CHECK(!Json::parse(ErrorText(read.fault), nullptr, false).is_discarded());
            return;
        case HostRequest::Kind::kOversizedDownload:
            // Only an oversized message is answered from its first bytes, and only with an id.
            FUZZ_CHECK(message.oversized && read.id.is_number_integer());
            return;
        case HostRequest::Kind::kMenu:
        case HostRequest::Kind::kToggle:
            FUZZ_CHECK(read.fault.empty());
            return;
        case HostRequest::Kind::kDownload:
            FUZZ_CHECK(read.id.is_number_integer());
            FUZZ_CHECK(!read.download.url.empty() && !read.download.method.empty());
            // An optional field is either absent or has text. An empty one must already have been
            // dropped by the reader.
            FUZZ_CHECK(!read.download.body || !read.download.body->empty());
            FUZZ_CHECK(!read.download.refererHeader || !read.download.refererHeader->empty());
            break;
        case HostRequest::Kind::kLink:
            FUZZ_CHECK(!read.url.empty() && (!read.pageUrl || !read.pageUrl->empty()));
            break;
    }
    // Only downloads and links get this far; the other kinds have returned above.
    FUZZ_CHECK(read.fault.empty());
    // Here dump is strict: a field that is not valid UTF-8 makes it throw, which ends the run as a
    // failure.
    const HostRequest again = zl::ReadHostRequest({RequestJson(read).dump(), false});
    FUZZ_CHECK(SameRequest(read, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    const std::string_view bytes = input.Rest();
    // From 1 to 256 bytes. A piece of zero would keep the loop below from advancing.
    const std::size_t piece = 1 + control;

    // A whole input is also one message, so the requests are reached without a frame.
    CheckRequest({std::string(bytes), false});

    zl::MessageReader whole;
    const std::vector<ReceivedMessage> messages = whole.Feed(bytes);
    FUZZ_CHECK(SameMessages(messages, ExpectedMessages(bytes)));
    zl::MessageReader parts;
    std::vector<ReceivedMessage> inPieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // The same reader takes all the pieces, so a length or a body cut anywhere has to be held
        // over until the next feed.
        for (ReceivedMessage& message : parts.Feed(bytes.substr(at, piece))) {
            inPieces.push_back(std::move(message));
        }
    }
    FUZZ_CHECK(SameMessages(inPieces, messages));
    for (const ReceivedMessage& message : messages) {
        CheckRequest(message);
    }
    return 0;
}

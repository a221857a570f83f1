// What the transfer server reads from a peer: the request head, its route, the Digest answer,
// "Range", "Content-Range" and the upload's "X-Zl-" fields; and what a sender reads from the
// server's "/uploadStatus" replies. Our own client's answers and headers read back as sent.
#include <string>

#include "platform/net/http_auth.h"
#include "platform/net/http_message.h"
#include "sharing/transfer_protocol.h"
#include "sharing/transfer_uuid.h"
#include "sharing/upload_task.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::net::EqualsIgnoringCase;
using zl::net::HttpHeadParser;
using Result = HttpHeadParser::Result;

constexpr std::string_view kPassword = "pass\"word";

std::optional<zl::net::HttpRequestHead> ParseRequest(std::string_view bytes) {
    HttpHeadParser parser(HttpHeadParser::Kind::kRequest,
                          {.maxHeadBytes = zl::kMaxTransferRequestHead});
    std::size_t consumed = 0;
    if (parser.Feed(bytes, consumed) != Result::kComplete) {
        return std::nullopt;
    }
    return parser.Request();
}

std::optional<zl::net::HttpResponseHead> ParseResponse(std::string_view bytes) {
    HttpHeadParser parser(HttpHeadParser::Kind::kResponse);
    std::size_t consumed = 0;
    if (parser.Feed(bytes, consumed) != Result::kComplete) {
        return std::nullopt;
    }
    return parser.Response();
}

bool IsHex(std::string_view text, std::string_view digits) {
    return text.find_first_not_of(digits) == std::string_view::npos;
}

void CheckUUID(std::string_view text) {
    const auto uuid = zl::TransferUUID::Parse(text);
    FUZZ_CHECK(uuid.has_value() == zl::CanonicalUUIDString(text).has_value());
    if (!uuid) {
        return;
    }
    // Store paths are made of this form only.
    const std::string canonical = uuid->ToString();
    FUZZ_CHECK(canonical.size() == 36 && IsHex(canonical, "0123456789ABCDEF-"));
    FUZZ_CHECK(zl::TransferUUID::Parse(canonical) == uuid);
    FUZZ_CHECK(zl::CanonicalUUIDString(text) == canonical);
}

void CheckRoute(const zl::net::HttpRequestHead& head) {
    const zl::RoutedRequest routed = zl::RouteTransferRequest(head.method, head.target);
    const bool get = EqualsIgnoringCase(head.method, "GET");
    const bool post = EqualsIgnoringCase(head.method, "POST");
    FUZZ_CHECK((routed.route == zl::TransferRoute::kInvalid) == (!get && !post));
    FUZZ_CHECK(!post || routed.route == zl::TransferRoute::kUploadData);
    FUZZ_CHECK(routed.query.has_value() == (head.target.find('?') != std::string::npos));
    const std::uint32_t uid = zl::SharedItemUID(routed.lastComponent);
    FUZZ_CHECK(uid == 0 || routed.lastComponent.find(std::to_string(uid)) != std::string::npos);
    CheckUUID(routed.lastComponent);
    if (routed.query) {
        CheckUUID(*routed.query);
    }
}

// A peer's Digest answer never passes without a nonce this server issued.
void CheckDigestAnswer(const zl::net::HttpRequestHead& head) {
    const auto authorization = head.headers.Get("Authorization");
    const auto answer = authorization ? zl::ParseDigestAnswer(*authorization) : std::nullopt;
    if (!answer) {
        return;
    }
    zl::NonceIssuer nonces;
    FUZZ_CHECK(nonces.Judge(answer->nonce) == zl::NonceIssuer::Verdict::kInvalid);
    FUZZ_CHECK(nonces.Take(answer->nonce) == zl::NonceIssuer::Verdict::kInvalid);
    const std::string expected = zl::ExpectedDigestResponse(*answer, head.method, kPassword);
    FUZZ_CHECK(expected.size() == 32 && IsHex(expected, "0123456789abcdef"));
}

// Our client's answer to our challenge, for any user name and request target, is accepted
// once.
void CheckOwnDigestAnswer(std::string_view user, std::string_view target) {
    zl::NonceIssuer nonces;
    const std::string nonce = nonces.Issue();
    const auto reply = ParseResponse(zl::FormatChallenge(nonce, false));
    FUZZ_CHECK(reply && reply->status == 401);
    const auto challenges = zl::net::ParseAuthChallenges(*reply->headers.Get("WWW-Authenticate"));
    FUZZ_CHECK(challenges.size() == 1);
    const auto sent =
        zl::net::AnswerChallenge(challenges.front(), {std::string(user), std::string(kPassword)},
                                 {"POST", std::string(target)});
    FUZZ_CHECK(sent && zl::net::IsSafeFieldText(*sent));
    const auto answer = zl::ParseDigestAnswer(*sent);
    FUZZ_CHECK(answer && answer->username == user && answer->uri == target);
    FUZZ_CHECK(answer->nonce == nonce && answer->realm == zl::kTransferRealm);
    FUZZ_CHECK(zl::ExpectedDigestResponse(*answer, "POST", kPassword) == answer->response);
    FUZZ_CHECK(nonces.Take(answer->nonce) == zl::NonceIssuer::Verdict::kFresh);
    FUZZ_CHECK(nonces.Take(answer->nonce) == zl::NonceIssuer::Verdict::kStale);
}

// The reply head of a file, from where the peer's "Range" says, reads back as meant.
void CheckFileReply(std::int64_t fileSize, std::int64_t start, std::string_view name) {
    const zl::FileReplyHead head = zl::MakeFileReplyHead(fileSize, start, name);
    FUZZ_CHECK(head.start == 0 || (head.start == start && start < fileSize));
    FUZZ_CHECK(head.length == fileSize - head.start);
    const auto reply = ParseResponse(head.text);
    FUZZ_CHECK(reply && reply->status == (head.start > 0 ? 206 : 200));
    FUZZ_CHECK(reply->headers.Get("Content-Length") == std::to_string(head.length));
    FUZZ_CHECK(reply->headers.Has("Content-Disposition"));
    if (head.start > 0) {
        FUZZ_CHECK(reply->headers.Get("Content-Range") == "bytes " + std::to_string(start) + "-" +
                                                              std::to_string(fileSize - 1) + "/" +
                                                              std::to_string(fileSize));
    }
}

// What a sender reads from a status reply; our own replies give back what they hold.
std::optional<std::int64_t> ResumeOffset(std::string_view text) {
    const auto reply = ParseResponse(text);
    FUZZ_CHECK(reply && reply->status == 200);
    const auto range = reply->headers.Get("X-Content-Range");
    FUZZ_CHECK(range.has_value());
    return zl::ScanResumeOffset(*range);
}

void CheckAnnouncedUpload(const zl::net::HttpHeaderFields& headers, std::int64_t held) {
    const auto upload = zl::ReadAnnouncedUpload(headers);
    if (!upload) {
        return;
    }
    FUZZ_CHECK(headers.Get("X-Zl-Filename") == upload->name);
    FUZZ_CHECK(upload->fileSize >= 0 && upload->resourceSize >= 0);
    FUZZ_CHECK(upload->fileSize <= INT64_MAX - upload->resourceSize);
    for (const auto& [key, value] : upload->attributes) {
        static constexpr std::string_view kKeys[] = {"created", "modified",    "type",
                                                     "creator", "finderFlags", "mode"};
        FUZZ_CHECK(std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys));
    }
    const std::int64_t total = upload->fileSize + upload->resourceSize;
    FUZZ_CHECK(ResumeOffset(zl::FormatNewUploadStatus(total)) == 0);
    held = std::min(held, total);
    FUZZ_CHECK(ResumeOffset(zl::FormatKnownUploadStatus(held, total)) == held);
}

// The fields a sender announces its file with reach the server as they were sent.
void CheckOwnAnnouncement(std::string_view name, std::int64_t size) {
    zl::net::HttpRequest request;
    request.url = *zl::net::ParseUrl(
        "http://127.0.0.1:2551/uploadStatus?"
        "68753A44-4D6F-1226-9C60-0050E4C00067");
    const std::string sentName = zl::UploadHeaderFileName(name);
    request.headers.Set("X-Zl-Filename", sentName);
    request.headers.Set("X-Zl-Filesize", std::to_string(size));
    request.headers.Set("X-Zl-Resource-Filesize", "0");
    const auto text = zl::net::SerializeRequest(request, zl::net::RequestTargetForm::kOrigin);
    if (!text) {
        FUZZ_CHECK(sentName.find('\0') != std::string::npos);
        return;
    }
    const auto head = ParseRequest(*text);
    if (text->size() > zl::kMaxTransferRequestHead) {
        return;
    }
    FUZZ_CHECK(head.has_value());
    const auto upload = zl::ReadAnnouncedUpload(head->headers);
    FUZZ_CHECK(upload && upload->fileSize == size && upload->resourceSize == 0);
    // Field values lose their surrounding blanks on the way, as HTTP has it.
    const std::size_t first = sentName.find_first_not_of(" \t");
    const std::size_t last = sentName.find_last_not_of(" \t");
    FUZZ_CHECK(upload->name ==
               (first == std::string::npos ? "" : sentName.substr(first, last - first + 1)));
}

void CheckRequest(std::string_view bytes, std::uint8_t choice) {
    static constexpr std::int64_t kFileSizes[] = {0, 1, 4096, std::int64_t{1} << 40, INT64_MAX};
    const std::int64_t fileSize = kFileSizes[choice % std::size(kFileSizes)];
    const std::string_view line = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 255));
    CheckOwnAnnouncement(line, fileSize);
    if (zl::net::IsSafeFieldText(line)) {
        CheckOwnDigestAnswer(line, "/" + std::to_string(fileSize) + "?dig");
    }
    const auto head = ParseRequest(bytes);
    if (!head) {
        return;
    }
    CheckRoute(*head);
    CheckDigestAnswer(*head);
    if (zl::net::IsSafeFieldText(head->target)) {
        CheckOwnDigestAnswer("guest", head->target);
    }
    const std::int64_t start = zl::RangeStart(head->headers.Get("Range"));
    FUZZ_CHECK(start >= 0);
    CheckFileReply(fileSize, start, head->headers.Get("X-Zl-Filename").value_or(head->target));
    const auto resume = zl::ContentRangeStart(head->headers.Get("Content-Range"));
    FUZZ_CHECK(zl::ContentRangeStart(std::to_string(start) + "-") == start);
    FUZZ_CHECK(!resume || zl::ContentRangeStart(std::to_string(*resume)) == resume);
    CheckAnnouncedUpload(head->headers, start);
}

// A status reply as a sender reads it.
void CheckStatusReply(std::string_view bytes) {
    const auto reply = ParseResponse(bytes);
    if (!reply) {
        return;
    }
    if (const auto range = reply->headers.Get("X-Content-Range")) {
        const auto offset = zl::ScanResumeOffset(*range);
        FUZZ_CHECK(!offset || *offset >= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    if (control & 1) {
        CheckStatusReply(input.Rest());
    } else {
        CheckRequest(input.Rest(), control >> 1);
    }
    return 0;
}

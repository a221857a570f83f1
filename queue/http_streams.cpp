#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "core/cookies.h"
#include "core/host_tables.h"
#include "core/saved_passwords.h"
#include "platform/files/file_names.h"
#include "queue/bandwidth_limiter.h"
#include "queue/download_task.h"
#include "queue/http_response.h"
#include "queue/link_extraction.h"
#include "queue/stream_scheduling.h"

namespace zl {

namespace {

// How long a stream may go without data before it is closed.
Duration StreamTimeout(const DownloadStream& stream) {
    const DownloadTimings& t = stream.task->timings;
    return stream.noRestarts ? t.noRestartsTimeout : t.streamTimeout;
}

Duration TimeoutAfterResponse(const DownloadStream& stream) {
    const DownloadTimings& t = stream.task->timings;
    return stream.noRestarts ? t.answeredNoRestartsTimeout : t.streamTimeout;
}

constexpr std::size_t kLargestGrowingBuffer = 524288;
constexpr std::size_t kBufferGrowth = 32768;
constexpr std::size_t kBufferShrink = 16384;
constexpr std::size_t kSmallestShrinkingBuffer = 20480;
constexpr std::int64_t kWritebackSpan = std::int64_t{8} << 20;

// A referer names a page, never its user information or fragment, and never leaves https
// for http; another origin learns only which origin sent it there.
std::optional<std::string> RefererFor(const Mirror& mirror) {
    const std::string* referer = mirror.Referer();
    if (!referer || referer->empty())
        return std::nullopt;
    const auto url = Url::Parse(*referer);
    if (!url)
        return std::nullopt;
    if (net::EqualsIgnoringCase(url->Scheme(), "https") &&
        !net::EqualsIgnoringCase(mirror.url.Scheme(), "https")) {
        return std::nullopt;
    }
    if (!SameOrigin(*url, mirror.url))
        return OriginText(*url);
    return RefererText(*url);
}

// A log-in saved for the URL's "host:port" and scheme; with a user name already known, only
// that user's.
std::optional<net::Credentials> SavedCredentialsFor(const net::ConnectionUrl& url,
                                                    const std::optional<std::string>& user) {
    SavedPassword entry;
    if (FindSavedPassword(nullptr, SavedPasswordKey(url), &entry, nullptr, url.scheme) != noErr)
        return std::nullopt;
    if (entry.User().empty() || (user && entry.User() != *user))
        return std::nullopt;
    return net::Credentials{std::string(entry.User()), std::string(entry.Password())};
}

// The element's credentials belong to the origin its URL named; after a redirect to another
// origin (or from https to http) they stay behind, as does the URL's own.
bool StillAtOrigin(const DownloadTask& task, const DownloadStream& stream) {
    return stream.mirror < task.credentialOrigins.size() &&
           SameOrigin(task.mirrors[stream.mirror].url, task.credentialOrigins[stream.mirror]);
}

// The element's log-in, else the URL's own; the one saved for the URL's own "host:port" when
// either part is still missing. Without both parts nothing is sent.
std::optional<net::Credentials> CredentialsFor(const DownloadTask& task,
                                               const DownloadStream& stream,
                                               const net::ConnectionUrl& url) {
    const bool atOrigin = StillAtOrigin(task, stream);
    if (atOrigin && task.user && task.password)
        return net::Credentials{*task.user, *task.password};
    std::optional<std::string> user;
    if (atOrigin && url.hasUserInfo && !url.user.empty()) {
        user = PercentDecode(url.user);
        if (!url.password.empty())
            return net::Credentials{*user, PercentDecode(url.password)};
    }
    return SavedCredentialsFor(url, user);
}

// The merged cookies go back into the mirror only while it is at the host they were given
// for; the browser's own cookies travel only to their origin.
void AddCookies(DownloadTask& task, DownloadStream& stream, net::HttpRequest& request) {
    Mirror& mirror = task.mirrors[stream.mirror];
    const Dictionary* given = FindDictionary(mirror.attributes, kMirrorCookieKey);
    const std::string* host = FindString(mirror.attributes, kMirrorCookieHostKey);
    const bool ownOrigin = given && host && StillAtOrigin(task, stream);
    const bool priority =
        FindBoolean(mirror.attributes, kMirrorJavaScriptPriorityKey).value_or(false);
    CookieDictionary cookies = CopyCookiesForURL(mirror.url, ownOrigin ? given : nullptr, priority,
                                                 ownOrigin ? *host : std::string_view());
    if (const auto header = FormatCookieHeader(cookies))
        request.headers.Set("Cookie", *header);
    if (ownOrigin && net::EqualsIgnoringCase(mirror.url.Host(), *host))
        mirror.attributes.insert_or_assign(std::string(kMirrorCookieKey),
                                           Value::MakeDictionary(std::move(cookies)));
}

// Which certificate the connection must show: one the user accepted for the host in this run,
// else the one stored for it, else any the system's roots vouch for.
void PinCertificate(DownloadTask& task, DownloadStream& stream, net::HttpStreamOptions& options) {
    const Url& url = task.mirrors[stream.mirror].url;
    stream.trust = CertificateTrust::kSystemRoots;
    if (!net::EqualsIgnoringCase(url.Scheme(), "https"))
        return;
    if (const auto accepted = task.acceptedCertificates.find(url.Host());
        accepted != task.acceptedCertificates.end()) {
        options.pinnedCertificate = accepted->second;
        stream.trust = CertificateTrust::kAcceptedNow;
    } else if (auto stored = CopySavedCertificate(url)) {
        options.pinnedCertificate = std::move(*stored);
        stream.trust = CertificateTrust::kStored;
    }
}

// Once data came over a connection the user accepted, the certificate is stored for its host.
void StoreAcceptedCertificate(DownloadStream& stream, const net::HttpStream& http) {
    DownloadTask& task = *stream.task;
    task.storeCertificate = false;
    task.certificateAccepted = false;
    const auto chain = http.PeerCertificateChain();
    if (!chain.empty())
        SetSavedCertificate(task.mirrors[stream.mirror].url, chain.front());
}

// The block state is saved only after the data file is flushed, and the task's last save waits
// for that flush. Starting the writeback of each span a stream has moved past lets the disk
// work while the network does, so a flush finds only the last spans still dirty. A hint: when
// the kernel refuses it, the flush does all the work, as without it.
void StartWritebackBehind(int fd, std::int64_t before, std::int64_t after) {
    const std::int64_t boundary = after / kWritebackSpan * kWritebackSpan;
    if (boundary > before)
        ::sync_file_range(fd, boundary - kWritebackSpan, kWritebackSpan, SYNC_FILE_RANGE_WRITE);
}

// Writes what was read at the stream's own place; false after a second short write.
bool WriteAtPosition(DownloadStream& stream, const char* bytes, std::size_t count) {
    const std::int64_t start = stream.position;
    std::size_t written = 0;
    for (int attempt = 0; attempt < 2 && written < count; ++attempt) {
        const ssize_t n =
            ::pwrite(stream.task->dataFd.Get(), bytes + written, count - written, stream.position);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
        stream.position += n;
        stream.done += n;
        stream.lastWrite = n;
    }
    StartWritebackBehind(stream.task->dataFd.Get(), start, stream.position);
    return written == count;
}

void AdaptBuffer(DownloadStream& stream, std::size_t readCount) {
    const std::size_t size = stream.buffer.size();
    if (readCount == size && size <= kLargestGrowingBuffer) {
        stream.buffer.assign(size + kBufferGrowth, 0);
    } else if (readCount <= size / 2 && size > kSmallestShrinkingBuffer) {
        stream.buffer.resize(size - kBufferShrink);
    }
}

// Reads at most a grant of the limiter while the limit is on, and reports what was moved.
ssize_t ReadUnderLimit(DownloadStream& stream) {
    DownloadTask& task = *stream.task;
    std::size_t wanted = stream.buffer.size();
    std::intptr_t grant = 0;
    const bool limited = task.limiter && task.limitOn && task.limitOn();
    if (limited) {
        task.limiter->Notify(static_cast<std::intptr_t>(wanted), task.grantQueue->Id(),
                             LimiterWord(0, kLimiterRequest));
        QueueMessage answer;
        if (task.grantQueue->Wait(answer) != noErr || answer.p1 < 1)
            return 0;
        grant = answer.p1;
        wanted = std::min(wanted, static_cast<std::size_t>(grant));
    }
    const ssize_t n = stream.readStream->Read(stream.buffer.data(), wanted);
    if (task.limiter && (limited || n > 0)) {
        const std::intptr_t moved = n > 0 ? n : 0;
        task.limiter->Notify(limited ? grant - moved : 0, moved, LimiterWord(0, kLimiterAccount));
    }
    return n;
}

}  // namespace

void ArmStreamTimeout(DownloadStream& stream, RunLoop& loop) {
    stream.timeoutTimer =
        loop.AddTimer(StreamTimeout(stream), Duration::zero(), [&stream](RunLoopTimer&) {
            stream.error = net::PosixError(ETIMEDOUT);
            CloseStream(stream, CloseReason::kError);
        });
}

void ReadAvailableBytes(DownloadStream& stream) {
    const ssize_t n = ReadUnderLimit(stream);
    if (n < 0) {
        CloseStream(stream, CloseReason::kError);
        return;
    }
    if (n == 0)
        return;
    std::size_t count = static_cast<std::size_t>(n);
    bool cut = false;
    if (stream.range.length > 0 && stream.done + n >= stream.range.length) {
        count = static_cast<std::size_t>(stream.range.length - stream.done);
        cut = true;
        if (count == 0) {
            CloseStream(stream, CloseReason::kRangeDone);
            return;
        }
    }
    if (!WriteAtPosition(stream, stream.buffer.data(), count)) {
        stream.error = net::PosixError(errno);
        CloseStream(stream, CloseReason::kError);
        return;
    }
    if (stream.timeoutTimer)
        stream.timeoutTimer->SetNextFireIn(StreamTimeout(stream));
    if (cut) {
        CloseStream(stream, CloseReason::kRangeDone);
        return;
    }
    AdaptBuffer(stream, static_cast<std::size_t>(n));
}

namespace {

CloseReasons ReasonsForError(const DownloadStream& stream) {
    const net::StreamError& error = stream.error;
    if (net::IsNetworkTroubleError(error))
        return CloseReason::kError | CloseReason::kLongRetry;
    if (error.domain == net::ErrorDomain::kNetDB) {
        const auto& reachable = stream.task->isNetworkReachable;
        return stream.validate && reachable && reachable()
                   ? CloseReason::kError | CloseReason::kFatal
                   : CloseReason::kError;
    }
    if (error.domain == net::ErrorDomain::kSSL) {
        const bool changed = error.code == errSSLCertificateChanged;
        if (changed && stream.trust == CertificateTrust::kStored)
            return CloseReason::kError | CloseReason::kCertificateChanged;
        // Not the certificate accepted in this run: a new question, about the new one.
        if (changed || net::IsUntrustedRootError(error))
            return CloseReason::kError | CloseReason::kUntrustedRoot;
        PostTransferLogMessage(*stream.task, "SSL setup failure");
        return CloseReason::kError | CloseReason::kFatal;
    }
    return CloseReason::kError;
}

// The certificate the user will be asked about: the one this connection showed.
// While a question is open its certificate stays the one an answer accepts.
void KeepCertificateForQuestion(DownloadStream& stream, const net::HttpStream& http) {
    if (stream.task->certificateQuestionPending)
        return;
    const auto chain = http.PeerCertificateChain();
    if (chain.empty())
        return;
    stream.task->askedCertificate =
        HostCertificate{std::string(stream.task->mirrors[stream.mirror].url.Host()), chain.front()};
}

// The first response of a stream: 1 when the stream was closed or replaced.
int HandleHTTPResponse(DownloadStream& stream, net::HttpStream& http);

void HTTPStreamCallback(DownloadStream& stream, net::HttpStream& http, net::StreamEvent event) {
    switch (event) {
        case net::StreamEvent::kOpenCompleted:
            break;
        case net::StreamEvent::kHasBytesAvailable:
            if (stream.task->storeCertificate && stream.trust == CertificateTrust::kAcceptedNow)
                StoreAcceptedCertificate(stream, http);
            if (!stream.responseSeen && HandleHTTPResponse(stream, http))
                return;
            ReadAvailableBytes(stream);
            break;
        case net::StreamEvent::kErrorOccurred: {
            stream.error = http.Error();
            const CloseReasons reasons = ReasonsForError(stream);
            if (reasons.HasAny(CloseReason::kUntrustedRoot | CloseReason::kCertificateChanged))
                KeepCertificateForQuestion(stream, http);
            CloseStream(stream, reasons);
            break;
        }
        case net::StreamEvent::kEndEncountered:
            // An answer without a body ends here too: nothing more will come for it.
            if (!stream.responseSeen && (HandleHTTPResponse(stream, http) || !stream.responseSeen))
                return;
            CloseStreamAtEnd(stream);
            break;
    }
}

// A new stream takes over from `old` (authentication answers and redirects).
int ReplaceStream(DownloadStream& old, std::optional<net::HttpResponseHead> auth,
                  std::optional<net::HttpResponseHead> proxy, int redirects) {
    DownloadTask& task = *old.task;
    auto replacement = std::make_unique<DownloadStream>();
    replacement->mirror = old.mirror;
    replacement->range = old.range;
    replacement->validate = old.validate;
    replacement->authChallenge = std::move(auth);
    replacement->proxyChallenge = std::move(proxy);
    replacement->redirects = redirects;
    const bool opened = OpenStreamOnMirror(task, *replacement) == noErr;
    // The mirror's URL changed: its next answer validates it again, however this open went.
    if (redirects > old.redirects)
        task.mirrors[replacement->mirror].attributes.erase(std::string(kMirrorValidatedKey));
    CloseStream(old, CloseReason::kReplaced);
    if (opened) {
        task.streams.push_back(std::move(replacement));
    } else {
        task.environment->ArmOneShotTimer(task.timings.retry, [&task] { SpawnMoreStreams(task); });
    }
    return 1;
}

// The file changed on the server: every byte fetched so far belongs to the old version.
void StartOverWithNewVersion(DownloadStream& stream) {
    DownloadTask& task = *stream.task;
    std::vector<DownloadStream*> others;
    for (const auto& s : task.streams) {
        if (s.get() != &stream)
            others.push_back(s.get());
    }
    for (DownloadStream* other : others) {
        other->done = 0;  // nothing it wrote may enter the map
        CloseStream(*other, CloseReason::kReplaced);
    }
    // What other mirrors answered described the old version.
    for (std::size_t index = 0; index < task.mirrors.size(); ++index) {
        if (index == stream.mirror)
            continue;
        for (const std::string_view key :
             {kMirrorDateStringKey, kMirrorETagKey, kMirrorValidatedKey})
            task.mirrors[index].attributes.erase(std::string(key));
    }
    task.ranges.clear();
    // The old version's bytes go with its map: a shorter new version keeps no old tail, and
    // the state file names the new version before any of its bytes are written.
    if (::ftruncate(task.dataFd.Get(), 0) != 0)
        PostTransferLogMessage(task, "Could not empty the download file");
    SaveBlockStateAndWait(task);
    stream.range = {0, -1};
    stream.done = 0;
    stream.position = 0;
    task.sizeKnown = false;
    stream.validate = true;
}

void RenameDataFile(DownloadTask& task, const std::string& name, Event& event) {
    const auto target = ChildPath(task.dataFile.parent_path(), PartialDataFileName(name));
    if (!target || *target == task.dataFile)
        return;
    // An existing file of that name is never replaced; the data file keeps its name.
    std::error_code ec;
    if (std::filesystem::exists(*target, ec))
        return;
    std::filesystem::rename(task.dataFile, *target, ec);
    if (ec)
        return;
    task.dataFile = *target;
    event.SetParameter(kDownloadParamName, kTypeCFString, name);
}

// The date the mirror answered with, else its entity tag when that is a strong one (a weak
// tag cannot ask for a range).
const std::string* IfRangeValidator(const Mirror& mirror) {
    if (mirror.attributes.contains(std::string(kMirrorNoDateKey)))
        return nullptr;
    if (const std::string* date = FindString(mirror.attributes, kMirrorDateStringKey))
        return date;
    const std::string* tag = FindString(mirror.attributes, kMirrorETagKey);
    return tag && tag->starts_with('"') ? tag : nullptr;
}

// Only an answer whose own body runs to the announced end proves the size, and the volume
// keeps at least half its free space for everything else.
void PreallocateWhenRoom(DownloadTask& task, const DownloadStream& stream,
                         const net::HttpResponseHead& head) {
    const std::int64_t body = ParseAnnouncedLength(head.headers.Get("Content-Length"));
    if (body < 0 || stream.range.location + body != task.fileSize)
        return;
    struct statvfs volume {};
    if (::fstatvfs(task.dataFd.Get(), &volume) != 0)
        return;
    const auto room =
        static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
    if (task.fileSize <= room / 2 && ::posix_fallocate(task.dataFd.Get(), 0, task.fileSize) == 0)
        task.preallocated = true;
}

void ValidatingTail(DownloadStream& stream, const net::HttpStream& http,
                    const net::HttpResponseHead& head) {
    DownloadTask& task = *stream.task;
    std::optional<std::string> urlName;
    if (auto url =
            Url::Parse(net::RequestTarget(http.FinalUrl(), net::RequestTargetForm::kAbsolute)))
        urlName = url->LastPathComponent();
    Event event(kEventClassDownload, kDownloadEventValidated);
    if (!task.elementFlags.Has(ElementFlag::kNameChosen)) {
        if (const auto name =
                ValidatedFileName(std::move(urlName), head.headers.Get("Content-Disposition")))
            RenameDataFile(task, *name, event);
    }
    if (!task.sizeKnown) {
        task.fileSize = stream.expectedSize;
        task.sizeKnown = true;
        if (task.fileSize > 0) {
            if (task.openStreams < task.maxStreams) {
                task.maxStreams = LowerMaxStreamsForAnnouncedSize(task.maxStreams, task.fileSize);
                SpawnMoreStreams(task);
            }
            if (task.maxStreams > 1)
                PreallocateWhenRoom(task, stream, head);
        }
    }
    event.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    event.SetParameter(kDownloadParamSize, kTypeSInt64, stream.expectedSize);
    task.environment->PostToMain(std::move(event), EventPriority::kStandard);
    stream.validate = false;
}

int HandleHTTPResponse(DownloadStream& stream, net::HttpStream& http) {
    const net::HttpResponseHead* head = http.ResponseHead();
    if (!head)
        return 0;
    const net::HttpResponseHead response = *head;
    DownloadTask& task = *stream.task;
    stream.responseSeen = true;
    PostTransferLogMessage(task, response.SerializeForLog());
    Mirror& mirror = task.mirrors[stream.mirror];

    ResponseContext context;
    context.rangeLocation = stream.range.location;
    context.validate = stream.validate;
    context.hasAuthChallenge = stream.authChallenge.has_value();
    context.digestAnswered = stream.digestAnswered;
    context.hasProxyChallenge = stream.proxyChallenge.has_value();
    context.ifRangeSent = stream.range.location > 0 && IfRangeValidator(mirror);
    context.redirects = stream.redirects;
    if (task.limitOn && task.limitOn())
        context.downloadLimit = task.downloadLimit;
    context.maxStreams = task.maxStreams;

    const ResponseDecision decision = DecideHTTPResponse(response, context, mirror);
    stream.error = decision.error;
    if (decision.keepStatusLine)
        stream.errorMessage = response.StatusLine();
    if (decision.streamNoRestarts)
        stream.noRestarts = true;
    // A busy server gets one connection; openStreams stays the count of open streams.
    if (decision.oneConnection)
        task.maxStreams = 1;
    if (decision.expectedSize)
        stream.expectedSize = *decision.expectedSize;
    if (decision.sendBufferSize && !http.SetSendBufferSize(*decision.sendBufferSize))
        PostTransferLogMessage(task, "Could not set the socket's send buffer");

    using Action = ResponseDecision::Action;
    switch (decision.action) {
        case Action::kClose:
            if (CloseStream(stream, decision.reasons))
                return 1;
            break;
        case Action::kAnswerAuth:
            return ReplaceStream(stream, response, std::nullopt, stream.redirects);
        case Action::kAnswerProxy:
            return ReplaceStream(stream, std::nullopt, response, stream.redirects);
        case Action::kRedirect:
            return ReplaceStream(stream, std::nullopt, std::nullopt, stream.redirects + 1);
        case Action::kEntityChanged:
            StartOverWithNewVersion(stream);
            break;
        case Action::kAccept:
            break;
    }
    if (stream.validate)
        ValidatingTail(stream, http, response);
    if (stream.timeoutTimer) {
        stream.timeoutTimer->SetNextFireIn(TimeoutAfterResponse(stream));
    }
    return 0;
}

}  // namespace

OSStatus OpenHTTPStream(DownloadTask& task, DownloadStream& stream, RunLoop& loop) {
    const Mirror& mirror = task.mirrors[stream.mirror];
    const auto url = net::ParseUrl(mirror.url.Text());
    if (!url)
        return -1;
    net::HttpRequest request;
    request.url = *url;
    if (const Bytes* form = FindData(mirror.attributes, kMirrorFormDataKey)) {
        request.method = "POST";
        request.body.assign(form->begin(), form->end());
        request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
        request.headers.Set("Content-Length", std::to_string(form->size()));
    }
    if (const auto referer = RefererFor(mirror))
        request.headers.Set("Referer", *referer);

    net::HttpStreamOptions options;
    if (const auto credentials = CredentialsFor(task, stream, *url)) {
        if (stream.authChallenge) {
            options.challenge = std::move(stream.authChallenge);
            stream.authChallenge.reset();
            stream.digestAnswered = true;
            options.credentials = credentials;
        } else if (!task.noPreemptiveBasic) {
            options.credentials = credentials;
        }
    }
    AddCookies(task, stream, request);
    if (stream.range.location > 0) {
        if (const std::string* validator = IfRangeValidator(mirror))
            request.headers.Set("If-Range", *validator);
        char range[40];
        std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", stream.range.location);
        request.headers.Set("Range", range);
    }
    if (stream.proxyChallenge) {
        const ProxyCredentials proxyLogin =
            task.httpProxyCredentials ? task.httpProxyCredentials() : ProxyCredentials{};
        if (proxyLogin.user && proxyLogin.password) {
            options.proxyCredentials = net::Credentials{*proxyLogin.user, *proxyLogin.password};
            // The stream keeps it: a second 407 after this answer ends the mirror.
            options.proxyChallenge = stream.proxyChallenge;
        }
    }
    if (!task.userAgent.empty())
        request.headers.Set("User-Agent", task.userAgent);
    if (task.copyProxies)
        options.proxy = ProxyForHost(task.copyProxies(), request.url.scheme, request.url.host);
    PinCertificate(task, stream, options);

    auto http = std::make_unique<net::HttpStream>(std::move(request), std::move(options));
    http->SetClient([&stream](net::HttpStream& self, net::StreamEvent event) {
        HTTPStreamCallback(stream, self, event);
    });
    PostTransferLogMessage(task, http->RequestForLog());
    if (!http->Open(loop))
        return -1;
    stream.readStream = std::move(http);
    ArmStreamTimeout(stream, loop);
    return noErr;
}

}  // namespace zl

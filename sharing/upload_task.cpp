/*
 * Sends one file to a transfer server from a thread of its own: a GET status query learns how many
 * bytes the receiver already holds, then a POST sends the rest. CreateUploadTask fills a record
 * and starts the thread, where UploadTaskRun drives the HTTP stream, a progress timer and a retry
 * timer on one run loop, so its callbacks take turns. An answer or error leads either to Retry,
 * which schedules another request, or to End, which stops the loop. The main thread follows along
 * through posted events, the last of which carries the record itself.
 */
#include "sharing/upload_task.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/transfer_speed.h"
#include "events/upload_task_events.h"
#include "platform/net/http_stream.h"
#include "platform/net/socket.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"
#include "platform/strings/localized_strings.h"
#include "sharing/transfer_protocol.h"
#include "sharing/upload_items.h"

namespace zl {

namespace {

constexpr std::size_t kUploadTaskStack = 96 * 1024;
constexpr std::string_view kAbortMarkerStart = "--**ABORT**--";
constexpr std::size_t kMarkerReadSize = 256;
// 31 years with 8 leap days are 11323 days of 86400 seconds. Subtracting this turns a Unix time
// into the 2001-based time the rest of the program uses.
constexpr double kSecondsBetween1970And2001 = 978307200.0;
// The seconds named in these lines are plain text. The real delays come from UploadTaskTimings, so
// changing a timing does not change what the log says.
constexpr const char* kBusyLine = "\rServer is busy, retrying in 20 seconds\r\r";
constexpr const char* kDroppedLine = "\rServer dropped connection, retrying in 10 seconds\r\r";
constexpr const char* kTimeOutLine = "\rServer time out, retrying in 10 seconds\r\r";

std::mutex gTimingsMutex;
UploadTaskTimings gTimings;

UploadTaskTimings CurrentTimings() {
    const std::lock_guard lock(gTimingsMutex);
    return gTimings;
}

double Now() {
    return AbsoluteTimeNow();
}

void PostUploadEvent(Event event, EventPriority priority = EventPriority::kStandard) {
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), priority);
}

// The event names its upload by uid string rather than by pointer: the item belongs to the main
// thread and may be gone by the time the event is handled.
Event UploadEvent(UploadEventKind kind, const std::string& uploadID) {
    Event event(kEventClassUpload, kind);
    event.SetParameter(kEventParamDirectObject, kTypeCFString, uploadID);
    return event;
}

void PostUploadLogMessage(std::string text, const std::string& uploadID) {
    Event event = UploadEvent(kUploadEventLogLine, uploadID);
    event.SetParameter(kUploadParamMessage, kTypeCFString, std::move(text));
    PostUploadEvent(std::move(event));
}

// What the status query announces of the file; none when its catalog information cannot be read.
struct FileFacts {
    std::string name;
    std::int64_t dataSize = 0;
    double created = 0;
    double modified = 0;
    std::uint32_t mode = 0;
};

std::optional<FileFacts> ReadFileFacts(const std::filesystem::path& file) {
    struct statx info {};
    // Flags of 0 make statx follow a symbolic link, so the facts are those of the file it leads
    // to. Anything but a regular file counts as unreadable.
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
        return std::nullopt;
    }
    const auto seconds = [](const statx_timestamp& time) {
        return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9 - kSecondsBetween1970And2001;
    };
    FileFacts facts;
    facts.name = file.filename().string();
    facts.dataSize = static_cast<std::int64_t>(info.stx_size);
    facts.modified = seconds(info.stx_mtime);
    // Not every file system records a creation time; the mask tells whether this one did, and the
    // modification time stands in otherwise.
    facts.created = (info.stx_mask & STATX_BTIME) ? seconds(info.stx_btime) : facts.modified;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644,
    // which the status query prints in decimal as 420.
    facts.mode = info.stx_mode & 07777;
    return facts;
}

// The value goes to snprintf as it is, so its type must match the format exactly. A result longer
// than 63 characters is cut off.
std::string Printed(const char* format, auto value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One upload on its own thread and run loop, from the first status query to the end event.
class UploadTaskRun {
  public:
    // Must be constructed on the task's own thread, because RunLoop::Current() decides which loop
    // all the streams and timers attach to.
    UploadTaskRun(std::shared_ptr<UploadTaskRecord> record, UploadTaskTimings timings)
        : record_(std::move(record)), timings_(timings), loop_(RunLoop::Current()) {}

    void Run() {
        UploadTaskRecord& r = *record_;
        Event started = UploadEvent(kUploadEventProgress, r.uploadID);
        started.SetParameter(kUploadParamNewState, kTypeSInt32,
                             static_cast<std::int32_t>(UploadState::kUploading));
        PostUploadEvent(std::move(started));
        // When the first request cannot be made the loop never runs: control falls through to the
        // end event, with the failed state and its reason already in the record.
        if (SendUploadRequest() == 0) {
            loop_.AddSource(r.cancelSource);
            r.lastProgressTime = Now();
            auto progress = loop_.AddTimer(timings_.progressFirst, timings_.progressInterval,
                                           [this](RunLoopTimer&) { ProgressTick(); });
            loop_.Run();
            progress->Invalidate();
        }
        // A retry may still be pending when a cancel stops the loop. Its callback captures `this`,
        // so it must not outlive the run.
        if (retry_) {
            retry_->Invalidate();
        }
        TearDownHttp();
        // The cancel source stops the loop without setting a state, so the flag is turned into one
        // here. The abort test comes second and wins when both flags are set.
        if (r.cancelled) {
            r.state = UploadTaskState::kCancelled;
        }
        if (r.aborted) {
            r.state = UploadTaskState::kAborted;
        }
        Event ended(kEventClassUpload, kUploadEventEnded);
        ended.SetParameter(kEventParamDirectObject, kTypeVoidPtr, std::shared_ptr<void>(record_));
        // The event now holds the task's last reference, so this thread no longer shares the
        // record once the main thread can receive it.
        record_.reset();
        PostUploadEvent(std::move(ended));
    }

  private:
    // 0 when a request is under way, -1 when none could be made (the state then says why).
    int SendUploadRequest() {
        UploadTaskRecord& r = *record_;
        // These belong to a single request. A headersSeen left over from the last one would keep
        // the new answer's head from being handled, and an old progress time could make the new
        // request look stalled at once.
        r.headersSeen = false;
        r.lastProgressTime = Now();
        markerTail_.clear();
        // The state picks the request: kAsk gives a GET of "/uploadStatus?" plus the uid, any
        // other state a POST to "/" plus the uid.
        const bool asking = r.state == UploadTaskState::kAsk;
        const std::optional<net::ConnectionUrl> url = net::ParseUrl(
            "http://" + r.target + "/" + (asking ? "uploadStatus?" : "") + r.uploadID);
        if (!url) {
            // Without a request nothing will ever run: the upload ends failed rather than
            // staying "uploading" with no task.
            NoteFailure("bad address", "\"%@\" is not an address a file can be sent to.");
            r.state = UploadTaskState::kFailed;
            return -1;
        }
        net::HttpRequest request;
        request.url = *url;
        net::HttpStreamOptions options;
        if (r.challenge) {
            // Credentials only ever answer a challenge: never sent in the clear as Basic.
            options.credentials = net::Credentials{r.user, r.password};
            options.challenge = r.challenge;
        }
        std::unique_ptr<net::HttpStream> stream = asking
                                                      ? StatusRequest(std::move(request), options)
                                                      : PostRequest(std::move(request), options);
        // A null stream comes from PostRequest, when the file cannot be opened or positioned; it
        // ends the task just as a failed open does.
        if (!stream || !stream->Open(loop_)) {
            NoteFailure("no connection", "No connection to %@ could be opened.");
            r.state = UploadTaskState::kFailed;
            return -1;
        }
        PostUploadLogMessage(stream->RequestForLog(), r.uploadID);
        r.httpStream = std::move(stream);
        return 0;
    }

    std::unique_ptr<net::HttpStream> StatusRequest(net::HttpRequest request,
                                                   const net::HttpStreamOptions& options) {
        UploadTaskRecord& r = *record_;
        request.method = "GET";
        // If the file cannot be read the query still goes out, without these headers, and the
        // sizes in the record stay as they were.
        if (const std::optional<FileFacts> facts = ReadFileFacts(r.file)) {
            r.dataSize = facts->dataSize;
            r.resourceSize = 0;
            net::HttpHeaderFields& h = request.headers;
            h.Set("X-Zl-Filename", UploadHeaderFileName(facts->name));
            h.Set("X-Zl-Filesize", Printed("%" PRId64, facts->dataSize));
            h.Set("X-Zl-Resource-Filesize", "0");
            h.Set("X-Zl-Creation-Date", Printed("%.2lf", facts->created));
            h.Set("X-Zl-Modification-Date", Printed("%.2lf", facts->modified));
            h.Set("X-Zl-Type", "0");
            h.Set("X-Zl-Creator", "0");
            h.Set("X-Zl-Finderflags", "0");
            h.Set("X-Zl-Mode", Printed("%u", facts->mode));
        }
        auto stream = std::make_unique<net::HttpStream>(std::move(request), options);
        stream->SetClient(
            [this](net::HttpStream&, net::StreamEvent event) { OnStatusEvent(event); });
        return stream;
    }

    std::unique_ptr<net::HttpStream> PostRequest(net::HttpRequest request,
                                                 const net::HttpStreamOptions& options) {
        UploadTaskRecord& r = *record_;
        net::UniqueFd file(::open(r.file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        // The file is opened and measured afresh for each POST, since it may have changed since
        // the query. One now shorter than the resume point would give a negative length.
        if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || info.st_size < r.offset) {
            return nullptr;
        }
        request.method = "POST";
        // For a file of 1000 bytes resumed at 400 this announces "400-" and a length of 600,
        // matching the body file, which is also read from 400.
        request.headers.Set("Content-Range", std::to_string(r.offset) + "-");
        request.headers.Set("Content-Type", "application/octet-stream");
        request.headers.Set("Content-Length", std::to_string(info.st_size - r.offset));
        // Byte counts start at zero with each stream, so samples of an earlier POST would spoil
        // the speed and the stall check.
        r.sampleCount = 0;
        auto stream = std::make_unique<net::HttpStream>(std::move(request), options);
        if (!stream->SetBodyFile(std::move(file), static_cast<std::uint64_t>(r.offset))) {
            return nullptr;
        }
        stream->SetClient([this](net::HttpStream&, net::StreamEvent event) { OnPostEvent(event); });
        return stream;
    }

    // The size found by the latest status query that could read the file, not the file's size at
    // this moment.
    std::int64_t TotalSize() const { return record_->dataSize + record_->resourceSize; }

    // ---- the status query

    void OnStatusEvent(net::StreamEvent event) {
        UploadTaskRecord& r = *record_;
        const net::HttpResponseHead* head = r.httpStream->ResponseHead();
        // The head is tried before the event kind, so an answer that arrives together with the end
        // of the stream still counts. Each branch of HandleStatusHead ends in Retry or End, which
        // drop the stream, hence the immediate return.
        if (!r.headersSeen && head) {
            HandleStatusHead(*head);
            return;
        }
        if (event == net::StreamEvent::kHasBytesAvailable) {
            return;
        }
        if (event == net::StreamEvent::kErrorOccurred && IsDropped(r.httpStream->Error())) {
            Retry(timings_.droppedRetry, UploadTaskState::kAsk, kDroppedLine);
        } else if (event != net::StreamEvent::kOpenCompleted) {
            FailOnStreamError();
        }
    }

    void HandleStatusHead(const net::HttpResponseHead& head) {
        UploadTaskRecord& r = *record_;
        PostUploadLogMessage(head.SerializeForLog(), r.uploadID);
        r.headersSeen = true;
        switch (head.status) {
            case 200:
                return StatusGranted(head);
            case 401:
                return AnswerChallenge(head, true);
            case 403:
                NoteFailure("refused by the receiver",
                            "%@ refused the file: this user may not upload, or is over its "
                            "quota.");
                PostUploadEvent(UploadEvent(kUploadEventRefused, r.uploadID));
                return End(UploadTaskState::kRefused);
            case 421:
                return Retry(timings_.busyRetry, UploadTaskState::kAsk, kBusyLine);
            default:
                FailOnStatus(head.status);
                return End(UploadTaskState::kFailed);
        }
    }

    void StatusGranted(const net::HttpResponseHead& head) {
        UploadTaskRecord& r = *record_;
        // No range header means the receiver holds nothing yet, so the POST starts at the first
        // byte.
        r.offset = 0;
        if (const std::optional<std::string> range = head.headers.Get("X-Content-Range")) {
            const std::optional<std::int64_t> offset = ScanResumeOffset(*range);
            if (!offset) {
                NoteFailure("not a transfer server",
                            "%@ answered with a resume point that cannot be read.");
                return End(UploadTaskState::kFailed);
            }
            r.offset = *offset;
        }
        // With 1000 bytes in all, "0-400" leads to a POST from 400, while "0-1000" completes
        // without one. An empty file compares 0 with 0 and is complete as well.
        if (r.offset < TotalSize()) {
            Retry(timings_.immediate, UploadTaskState::kSend, nullptr);
        } else {
            End(UploadTaskState::kComplete);
        }
    }

    // A first challenge, or a stale nonce, is answered at once; another means the
    // credentials were refused.
    void AnswerChallenge(const net::HttpResponseHead& head, bool asking) {
        UploadTaskRecord& r = *record_;
        const std::optional<std::string> challenge = head.headers.Get("WWW-Authenticate");
        // A stale nonce says nothing about the password. Forgetting the old challenge makes the
        // test below treat this one as the first.
        if (challenge && net::ContainsIgnoringCase(*challenge, "stale=\"true\"")) {
            r.challenge.reset();
        }
        if (r.challenge) {
            NoteFailure("log-in refused", "%@ refused the user name and password.");
            if (asking) {
                PostUploadEvent(UploadEvent(kUploadEventPasswordRejected, r.uploadID));
            }
            return End(UploadTaskState::kFailed);
        }
        // The head is copied before Retry drops the stream that supplied it. Passing r.state
        // repeats the same kind of request, this time with credentials.
        r.challenge = head;
        Retry(timings_.immediate, r.state, nullptr);
    }

    // ---- the POST

    void OnPostEvent(net::StreamEvent event) {
        UploadTaskRecord& r = *record_;
        const net::HttpResponseHead* head = r.httpStream->ResponseHead();
        // False means that Retry or End has already dropped the stream, so nothing below may touch
        // it. After a 200 the event is handled further, as answer bytes may have come along with
        // the head.
        if (!r.headersSeen && head && !HandlePostHead(*head)) {
            return;
        }
        if (event == net::StreamEvent::kHasBytesAvailable) {
            CheckAbortMarker();
        } else if (event == net::StreamEvent::kErrorOccurred ||
                   event == net::StreamEvent::kEndEncountered) {
            PostStreamEnded(event);
        }
    }

    // False when the head ended this request.
    bool HandlePostHead(const net::HttpResponseHead& head) {
        UploadTaskRecord& r = *record_;
        r.headersSeen = true;
        PostUploadLogMessage(head.SerializeForLog(), r.uploadID);
        switch (head.status) {
            case 200:
                // A 200 does not finish the upload: the body may still be going out, and the
                // answer stays open so that an abort marker can be read from it.
                r.state = UploadTaskState::kAccepted;
                return true;
            case 401:
                AnswerChallenge(head, false);
                return false;
            case 421:
                Retry(timings_.busyRetry, UploadTaskState::kAsk, kBusyLine);
                return false;
            default:
                FailOnStatus(head.status);
                End(UploadTaskState::kFailed);
                return false;
        }
    }

    void PostStreamEnded(net::StreamEvent event) {
        UploadTaskRecord& r = *record_;
        const net::StreamError error = r.httpStream->Error();
        // Asked first, because a receiver that aborts also ends its answer, which would otherwise
        // pass for a dropped connection or even a completed upload.
        if (CheckAbortMarker()) {
            return;
        }
        const auto written = static_cast<std::int64_t>(r.httpStream->BodyBytesWritten());
        // The count covers this request only, so the resume point is added: 400 held before and
        // 600 written now make a file of 1000 complete.
        if (r.offset + written >= TotalSize()) {
            return End(UploadTaskState::kComplete);
        }
        // A peer that goes away under the body shows here as the end of its answer as often as
        // as a reset: either way the receiver is asked again where it stands.
        const bool dropped =
            event == net::StreamEvent::kEndEncountered ? r.headersSeen : IsDropped(error);
        if (dropped) {
            Retry(timings_.droppedRetry, UploadTaskState::kAsk, kDroppedLine);
        } else {
            FailOnStreamError();
        }
    }

    // True when the receiver's abort marker has arrived; the task then ends.
    bool CheckAbortMarker() {
        UploadTaskRecord& r = *record_;
        // The stream is absent between a Retry and the request it schedules.
        if (!r.httpStream) {
            return false;
        }
        char buffer[kMarkerReadSize];
        const ssize_t got = r.httpStream->Read(buffer, sizeof buffer);
        if (got > 0) {
            markerTail_.append(buffer, static_cast<std::size_t>(got));
        }
        // The marker may be split between reads, so the last 13 bytes, its full length, are kept:
        // "--**AB" followed by "ORT**--" is still found. The search must come before the trimming,
        // or a marker early in a long read would be cut away.
        if (markerTail_.find(kAbortMarkerStart) == std::string::npos) {
            if (markerTail_.size() > kAbortMarkerStart.size()) {
                markerTail_.erase(0, markerTail_.size() - kAbortMarkerStart.size());
            }
            return false;
        }
        r.aborted = true;
        End(UploadTaskState::kAborted);
        return true;
    }

    static bool IsDropped(const net::StreamError& error) {
        return net::IsNetworkTroubleError(error);
    }

    // ---- progress

    void ProgressTick() {
        UploadTaskRecord& r = *record_;
        if (!r.httpStream) {
            return;
        }
        // The timer may see the head before a stream event reports it; headersSeen keeps it from
        // being handled twice. A status query is left to OnStatusEvent.
        if (!r.headersSeen && r.state != UploadTaskState::kAsk) {
            if (const net::HttpResponseHead* head = r.httpStream->ResponseHead()) {
                if (!HandlePostHead(*head)) {
                    return;
                }
            }
        }
        Event event = UploadEvent(kUploadEventProgress, r.uploadID);
        // Read before CheckAbortMarker, which may drop the stream.
        const auto bytes = static_cast<std::int64_t>(r.httpStream->BodyBytesWritten());
        if (r.state != UploadTaskState::kAsk && CheckAbortMarker()) {
            return;
        }
        const double now = Now();
        // The newest sample sits at index 0 and the oldest falls off the end.
        std::shift_right(std::begin(r.sampleBytes), std::end(r.sampleBytes), 1);
        std::shift_right(std::begin(r.sampleTimes), std::end(r.sampleTimes), 1);
        r.sampleBytes[0] = bytes;
        r.sampleTimes[0] = now;
        r.sampleCount = std::min(r.sampleCount + 1, kUploadSpeedSamples);
        if (r.sampleCount >= 2) {
            event.SetParameter(kUploadParamSpeed, kTypeFloat64,
                               static_cast<double>(EstimateTransferSpeed(
                                   r.sampleTimes, r.sampleBytes, r.sampleCount)));
            // Only growth between two samples restarts the stall clock. It was set when the
            // request began, so a server that accepts the connection but never answers runs into
            // the limit too.
            if (r.sampleBytes[0] > r.sampleBytes[1]) {
                r.lastProgressTime = now;
            }
        }
        // Counting from the start of the file keeps a resumed upload's progress from falling back
        // to zero.
        event.SetParameter(kUploadParamBytes, kTypeSInt64, bytes + r.offset);
        PostUploadEvent(std::move(event), EventPriority::kLow);
        const double stalled = std::chrono::duration<double>(timings_.stallLimit).count();
        if (now - r.lastProgressTime > stalled) {
            Retry(timings_.stallRetry, UploadTaskState::kAsk, kTimeOutLine);
        }
    }

    // ---- retries and the end

    void TearDownHttp() {
        // Does nothing when the stream is already gone, so Run can call it again after Retry or
        // End.
        if (record_ && record_->httpStream) {
            record_->httpStream->Close();
            record_->httpStream.reset();
        }
    }

    // A null logLine marks a follow-up that keeps the challenge: AnswerChallenge has just stored
    // it, and StatusGranted hands it on to the POST. Retries after a wait pass a line and start
    // without one.
    void Retry(std::chrono::milliseconds delay, UploadTaskState state, const char* logLine) {
        UploadTaskRecord& r = *record_;
        TearDownHttp();
        r.state = state;
        if (logLine) {
            PostUploadLogMessage(logLine, r.uploadID);
            // The receiver may have restarted meanwhile and no longer know its nonces: a fresh
            // challenge keeps a forgotten one from passing for a refused password.
            r.challenge.reset();
        }
        // One pending retry at most; a second timer would open another stream over the first.
        if (retry_) {
            retry_->Invalidate();
        }
        // Even an immediate retry goes through the loop, so the next stream is not opened inside
        // the callback of the last one.
        retry_ = loop_.AddTimer(delay, Duration::zero(), [this](RunLoopTimer& timer) {
            timer.Invalidate();
            if (SendUploadRequest() != 0) {
                loop_.Stop();
            }
        });
    }

    // ---- why it failed

    void NoteFailure(const char* reason, const char* detail, const std::string& suffix = {}) {
        UploadTaskRecord& r = *record_;
        r.failure = LocalizedString(reason);
        // The suffix is added after formatting and is not translated: status 500 appends " (HTTP
        // 500)" to the localized sentence.
        r.failureDetail = FormatString(LocalizedString(detail), {r.target}) + suffix;
        PostUploadLogMessage("\r" + r.failureDetail + "\r", r.uploadID);
    }

    // A peer that answers, but not in HTTP, is some other service on that port.
    void FailOnStreamError() {
        // The error lives in the stream, so it must be read before End drops it.
        const net::StreamError error = record_->httpStream->Error();
        if (error.domain == net::ErrorDomain::kHTTP &&
            (error.code == net::kHttpParseFailure || error.code == net::kHttpConnectionLost)) {
            NoteFailure("not a transfer server",
                        "%@ did not answer as a transfer server: is it the sharing port rather "
                        "than the transfer port?");
        } else if (error.domain == net::ErrorDomain::kPOSIX) {
            NoteFailure("connection failed", "The connection to %@ failed.",
                        " (" + std::string(std::strerror(error.code)) + ")");
        } else {
            NoteFailure("connection failed", "The connection to %@ failed.");
        }
        End(UploadTaskState::kFailed);
    }

    // Only notes the reason; unlike FailOnStreamError it leaves the call to End to its callers.
    void FailOnStatus(int status) {
        NoteFailure("not a transfer server", "%@ did not answer as a transfer server.",
                    " (HTTP " + std::to_string(status) + ")");
    }

    // The state must be final here, since Run goes on to the end event as soon as the loop returns
    // and changes it only for a cancel or an abort.
    void End(UploadTaskState state) {
        record_->state = state;
        TearDownHttp();
        loop_.Stop();
    }

    std::shared_ptr<UploadTaskRecord> record_;
    const UploadTaskTimings timings_;
    RunLoop& loop_;
    std::shared_ptr<RunLoopTimer> retry_;
    std::string markerTail_;
};

}  // namespace

// Defined here, where net::HttpStream is a complete type, as destroying the record's stream
// requires.
UploadTaskRecord::UploadTaskRecord() = default;
UploadTaskRecord::~UploadTaskRecord() = default;

// Each task copies the timings when it is created, so a change reaches later tasks and not those
// already running.
void SetUploadTaskTimings(const UploadTaskTimings& timings) {
    const std::lock_guard lock(gTimingsMutex);
    gTimings = timings;
}

std::string UploadHeaderFileName(std::string_view name) {
    std::string cleaned(name);
    // A line break in a file name would end the header line early and turn the rest into another
    // header: "a\r\nb.txt" is sent as "ab.txt".
    std::erase_if(cleaned, [](char c) { return c == '\r' || c == '\n'; });
    return cleaned;
}

std::optional<std::int64_t> ScanResumeOffset(std::string_view value) {
    // sscanf needs a terminated string, which a view does not promise; 31 characters hold any
    // 64-bit offset. "0-400" gives 400, "0--5" is raised to 0, and "5-400" gives none because the
    // range must start at 0.
    std::string text(value.substr(0, 31));
    long long held = 0;
    if (std::sscanf(text.c_str(), "0-%lld", &held) != 1) {
        return std::nullopt;
    }
    return std::max<long long>(held, 0);
}

std::shared_ptr<RunLoopSource> CreateUploadTask(const std::string& target, const std::string& user,
                                                const std::string& password,
                                                const std::filesystem::path& file,
                                                const std::string& uploadID) {
    // An empty password is accepted; an empty value in any of the others means no task and a null
    // result.
    if (target.empty() || user.empty() || file.empty() || uploadID.empty()) {
        return nullptr;
    }
    auto record = std::make_shared<UploadTaskRecord>();
    record->target = target;
    record->user = user;
    record->password = password;
    record->file = file;
    record->uploadID = uploadID;
    // The record owns the cancel source, so a shared pointer captured in its callback would form a
    // cycle and keep both alive.
    UploadTaskRecord* raw = record.get();
    // The perform runs only on the task's loop, while the task owns the record.
    record->cancelSource = RunLoopSource::Create([raw] {
        raw->cancelled = true;
        RunLoop::Current().Stop();
    });
    // Taken now because the record moves into the task below and may be gone before this function
    // returns.
    std::shared_ptr<RunLoopSource> source = record->cancelSource;
    const OSStatus status =
        Task::StartDetached("upload", kUploadTaskStack,
                            [record = std::move(record), timings = CurrentTimings()]() mutable {
                                UploadTaskRun(std::move(record), timings).Run();
                            });
    if (status != noErr) {
        std::fputs("creating mp task failed\n", stderr);
        source->Invalidate();
        return nullptr;
    }
    // Counted on the caller's main thread, where the end event is handled later, so even a task
    // that ends at once is counted before its end is reported.
    ++gRunningUploadTaskCount;
    return source;
}

}  // namespace zl

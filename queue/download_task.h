#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/deferred_save.h"
#include "core/host_tables.h"
#include "core/proxy_credentials.h"
#include "events/download_task_events.h"
#include "platform/files/file_ref.h"
#include "platform/net/ftp_stream.h"
#include "platform/net/http_message.h"
#include "platform/net/http_stream.h"
#include "platform/net/read_stream.h"
#include "platform/net/socket.h"
#include "platform/net/stream_error.h"
#include "platform/net/system_proxy.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/event.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/message_queue.h"
#include "platform/runtime/run_loop.h"
#include "platform/values/value.h"
#include "queue/block_map.h"
#include "queue/close_reason.h"
#include "queue/element_status.h"
#include "queue/mirror_list.h"

namespace zl {

// Reasons of the finished event.
enum DownloadEndReason : std::int32_t {
    kDownloadEndedWithoutResult = 0,
    kDownloadFailed = 1,
    kDownloadStopped = 4,
    kDownloadComplete = 8,
};

struct DownloadTask;
class DownloadCancel;
class ThreadController;

// How a stream's TLS connection is trusted: by the system's roots, by a certificate the user
// accepted in this run, or by the one stored for the host ("saved certs").
enum class CertificateTrust { kSystemRoots, kAcceptedNow, kStored };

// A server's leaf certificate (DER) for one host.
struct HostCertificate {
    std::string host;
    Bytes der;
};

// One connection of a download: one byte range from one mirror, written at its own place.
struct DownloadStream {
    static constexpr std::size_t kInitialBufferSize = 24576;

    std::size_t mirror = 0;  // index into the task's mirrors: every stream shares the dictionary
    LongRange range;         // length -1: to the end of the file
    bool responseSeen = false;
    bool noRestarts = false;
    bool validate = false;
    net::StreamError error;
    std::string errorMessage;
    std::vector<char> buffer;
    std::int64_t expectedSize = 0;
    std::int64_t position = 0;
    std::int64_t done = 0;
    // HTTP or FTP, by the mirror's scheme; none while the stream waits to be opened.
    std::unique_ptr<net::ReadStream> readStream;
    std::shared_ptr<RunLoopTimer> timeoutTimer;
    DownloadTask* task = nullptr;
    std::optional<net::HttpResponseHead> authChallenge;
    std::optional<net::HttpResponseHead> proxyChallenge;
    bool digestAnswered = false;
    std::int64_t lastWrite = 0;
    // Counted in the task's openStreams, so that closing takes exactly one away.
    bool isOpen = false;
    // Redirects followed so far in this stream's chain; passed on to its replacement.
    int redirects = 0;
    CertificateTrust trust = CertificateTrust::kSystemRoots;

    LongRange FinishedPiece() const { return {range.location, done}; }
};

// What the engine's decisions need of the world: opening a stream on the network, timers,
// quitting the task's loop, posting to the main thread, drawing mirrors. The task's own loop
// provides the real one; decision tests provide a fake.
class DownloadEnvironment {
  public:
    virtual ~DownloadEnvironment() = default;
    // Opens the stream on its mirror (HTTP or FTP by the URL's scheme); noErr when open.
    virtual OSStatus OpenStream(DownloadTask& task, DownloadStream& stream) = 0;
    virtual void ArmOneShotTimer(Duration delay, std::function<void()> action) = 0;
    virtual void QuitTaskLoop() = 0;
    virtual void PostToMain(Event event, EventPriority priority) = 0;
    virtual long Random() = 0;
    // Gives back the per-host transfer count that the task holds for a dead mirror's host.
    virtual void ReleaseHostCount(const Url& url) = 0;
};

// The time constants of the engine; tests shorten them.
struct DownloadTimings {
    Duration retry = std::chrono::seconds(10);
    Duration longRetry = std::chrono::seconds(25);
    Duration quickRetry = std::chrono::seconds(4);
    Duration watchdog = std::chrono::seconds(10);
    Duration streamTimeout = std::chrono::seconds(25);
    Duration noRestartsTimeout = std::chrono::seconds(35);
    // A server that answered may take longer over the body when it cannot be asked for a range.
    Duration answeredNoRestartsTimeout = std::chrono::seconds(40);
    Duration blockStateInterval = std::chrono::seconds(15);
    Duration progressInterval = std::chrono::milliseconds(700);
};

// The stop switch of one download, made by its starter. Signal from any thread, at any time:
// before the task runs, while it runs, or after it ended (then it does nothing).
class DownloadCancel {
  public:
    static std::shared_ptr<DownloadCancel> Create();
    void Signal();
    bool Requested() const { return requested_->load(); }
    const std::shared_ptr<RunLoopSource>& Source() const { return source_; }

  private:
    std::shared_ptr<std::atomic<bool>> requested_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<RunLoopSource> source_;
};

// True when one of four well-known public host names resolves (blocks the caller).
bool IsNetworkReachable();

// What starts one download: everything is copied from the element beforehand. The task takes
// it over whole.
struct DownloadSetup {
    static constexpr int kMaxConnections = 10;

    std::uint32_t uid = 0;
    MirrorList mirrors;
    std::filesystem::path dataFile;
    std::filesystem::path infoFile;
    // The data file as it was made: nothing else found at its path is written to.
    std::optional<FileRef> dataFileRef;
    std::int64_t fileSize = 0;
    int connections = kMaxConnections;
    ElementFlags elementFlags;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string userAgent;
    // The preference "anon ftp password", read on the main thread by the starter.
    std::string anonFtpPassword;
    std::shared_ptr<DownloadCancel> cancel;
    // Receives the certificate answers while the task runs; none: no question can be answered.
    std::shared_ptr<ThreadController> controller;
    // Counted by the starter (CountMirrorHosts); given back when the download ends.
    HostCounts hostCounts;
    std::function<bool()> isNetworkReachable = IsNetworkReachable;
    // The system proxy settings at each request, the HTTP proxy's log-in for a 407 and the
    // FTP proxy's log-in.
    std::function<Dictionary()> copyProxies = CopySystemProxies;
    std::function<ProxyCredentials()> httpProxyCredentials = GetHTTPProxyCredentials;
    std::function<ProxyCredentials()> ftpProxyCredentials = GetFTPProxyCredentials;
    // Every read is reported to the limiter (for the speed samples); with the limit on it
    // also waits for a grant first.
    std::shared_ptr<MessageQueue> limiter;
    std::function<bool()> limitOn;
    std::int32_t downloadLimit = 0;
    DownloadTimings timings;
    // Makes the data file's bytes durable before a block state that names them is saved; runs on
    // the save worker.
    DataFileFlush flushDataFile = FlushDataFile;
};

// One running download: what it was started with, and what it learned since.
struct DownloadTask : DownloadSetup {
    static constexpr int kMaxStreams = kMaxConnections;

    DownloadTask() = default;
    explicit DownloadTask(DownloadSetup setup) : DownloadSetup(std::move(setup)) {}

    int openStreams = 0;
    int maxStreams = kMaxStreams;
    std::vector<std::unique_ptr<DownloadStream>> streams;
    BlockMap ranges;
    float speed = 0;
    bool stopRequested = false;
    bool failed = false;
    net::StreamError error;
    std::string errorMessage;
    // The last reason for trying again that the transfer log was told.
    std::string lastRetryReason;
    bool sizeKnown = false;
    // Space is reserved for the announced size: given back when a stream breaks off or the
    // download ends unfinished, whichever comes first.
    bool preallocated = false;
    // The server said the file is empty: complete with no range at all.
    bool announcedEmpty = false;
    bool noPreemptiveBasic = false;
    bool certificateAccepted = false;
    bool storeCertificate = false;
    // The user accepts one certificate for one host: the one of the question asked last.
    std::optional<HostCertificate> askedCertificate;
    bool certificateQuestionPending = false;
    std::map<std::string, Bytes, std::less<>> acceptedCertificates;
    // Each mirror's credential origin, which no redirect moves, and its URL at the start.
    std::vector<Url> credentialOrigins;
    std::vector<Url> startUrls;

    net::UniqueFd dataFd;
    // Where this task's reads wait for the limiter's grants.
    std::shared_ptr<MessageQueue> grantQueue;

    DownloadEnvironment* environment = nullptr;
    // Writes the block state off the task's thread; made at the first save.
    std::unique_ptr<DeferredSave> blockStateSave;
};

// Merges every stream's finished piece into the block map.
void FoldStreamProgress(DownloadTask& task);
// Saves the block map with the validators on a worker, so the network never waits for the disk:
// the worker flushes the data file before it replaces "download Info", which therefore never
// names a byte the disk may not hold. A newer save replaces one not yet begun; a failed one is
// told in the transfer log. On the task's thread.
void SaveBlockStateSoon(DownloadTask& task);
// A save now; back when it and every save before it are written.
void SaveBlockStateAndWait(DownloadTask& task);
// One range from byte 0 reaching the known size, and not failed. Without `requireSize` a
// download without a size is complete once that range exists.
bool IsDownloadComplete(const DownloadTask& task, bool requireSize);
// No other stream's range begins before this one's.
bool IsFirstStream(const DownloadTask& task, const DownloadStream& stream);
// Takes the stream out of the task, which frees it. False for a stream that is not listed.
bool RemoveStream(DownloadStream& stream);
// Opens through the environment and counts the open stream; the caller keeps the record.
OSStatus OpenStreamOnMirror(DownloadTask& task, DownloadStream& stream);
// Makes a stream record for `range` on `mirror` and opens it; listed in the task when open.
bool StartStream(DownloadTask& task, std::size_t mirror, LongRange range, bool validate);

// The user's answer to the certificate question: the certificate asked about is accepted for
// its host in this run; with `store` it is kept in "saved certs" once it has carried data.
void AcceptAskedCertificate(DownloadTask& task, bool store);
// Counts every mirror's host in the shared per-host counters and in `counts` (the starter's
// share of a download; the task gives them back).
void CountMirrorHosts(const MirrorList& mirrors, HostCounts& counts);
// Gives back every count `counts` holds.
void ReleaseHostCounts(HostCounts& counts);

// Gives back the space reserved beyond the data held (the gaps and everything after the last
// range), once: a download that has not come whole keeps no space it may never fill.
void GiveBackReservedSpace(DownloadTask& task);

// One line for the element's transfer log ('ZLDc' kind 3); any thread, never blocks.
void PostTransferLogMessage(DownloadTask& task, std::string line);

// Opens further streams where they shorten the download most.
void SpawnMoreStreams(DownloadTask& task);
// The single decision point for a stream that ends. 1: the stream was closed (and removed or
// restarted); 0: it was kept running.
int CloseStream(DownloadStream& stream, CloseReasons reasons);
// Both kinds of streams, when the server ends the data: the range is done once the download is
// complete, else it is an error.
void CloseStreamAtEnd(DownloadStream& stream);
// A running stream whose bounded range ends at most 24,576 bytes before the dying stream's
// position takes over the rest of that stream's range.
void HandOverRange(DownloadStream& dying);

// HTTP and HTTPS streams on the calling thread's run loop; -1 when the request cannot start.
OSStatus OpenHTTPStream(DownloadTask& task, DownloadStream& stream, RunLoop& loop);
// FTP streams on the calling thread's run loop; -50 without a mirror, -1 when it cannot start.
OSStatus OpenFTPStream(DownloadTask& task, DownloadStream& stream, RunLoop& loop);
// Both kinds of streams: reads what is there (under the limiter) and writes it at the
// stream's position; may close the stream.
void ReadAvailableBytes(DownloadStream& stream);
// Both kinds of streams, once open: the inactivity timer that closes a stream without data.
void ArmStreamTimeout(DownloadStream& stream, RunLoop& loop);

// Runs the whole download on the calling thread and posts its 'ZLDc' events to the main
// queue; returns when it is complete, failed or stopped.
void DownloadTaskMain(DownloadSetup setup);

}  // namespace zl

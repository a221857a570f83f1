#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "core/host_tables.h"
#include "platform/net/http_message.h"
#include "platform/net/socket.h"
#include "platform/runtime/main_thread.h"
#include "queue/download_task.h"
#include "queue/stream_scheduling.h"
#include "queue/thread_controller.h"

namespace zl {

std::atomic<int> gDownloadTaskCount{0};

namespace {

// The software store's download script: one connection and no ranged requests, like the
// other servers that hand out one-time links.
constexpr std::string_view kSoftwareStoreScriptPath = "/webstore/download.cgi";

class TaskLoopEnvironment final : public DownloadEnvironment {
  public:
    TaskLoopEnvironment(RunLoop& loop, DownloadTask& task) : loop_(loop), task_(task) {}

    OSStatus OpenStream(DownloadTask& task, DownloadStream& stream) override {
        if (net::EqualsIgnoringCase(task.mirrors[stream.mirror].url.Scheme(), "ftp"))
            return OpenFTPStream(task, stream, loop_);
        return OpenHTTPStream(task, stream, loop_);
    }
    void ArmOneShotTimer(Duration delay, std::function<void()> action) override {
        std::erase_if(timers_, [](const auto& t) { return !t->IsValid(); });
        timers_.push_back(loop_.AddTimer(delay, Duration::zero(),
                                         [action = std::move(action)](RunLoopTimer& timer) {
                                             timer.Invalidate();
                                             action();
                                         }));
    }
    void QuitTaskLoop() override { QuitEventLoop(loop_); }
    void PostToMain(Event event, EventPriority priority) override {
        event.SetPostTarget(MainEventTarget());
        MainEventQueue()->Post(std::move(event), priority);
    }
    long Random() override { return ::random(); }
    // Only what this download holds: a dead mirror's host is given back once.
    void ReleaseHostCount(const Url& url) override {
        if (task_.hostCounts.contains(url.Host()))
            DecrementHostCountForURL(url, &task_.hostCounts);
    }

  private:
    RunLoop& loop_;
    DownloadTask& task_;
    std::vector<std::shared_ptr<RunLoopTimer>> timers_;
};

void ApplySpecialServers(DownloadTask& task) {
    const std::string& url = task.mirrors.front().url.Text();
    const auto flagNoRestarts = [&] {
        task.mirrors.front().attributes.insert_or_assign(std::string(kMirrorNoRestartsKey),
                                                         Value::Boolean(true));
    };
    if (net::ContainsIgnoringCase(url, "/receivedFile?"))
        task.maxStreams = 1;
    if (net::ContainsIgnoringCase(url, "downloadcontrol/dc1.php") ||
        net::ContainsIgnoringCase(url, kSoftwareStoreScriptPath)) {
        task.maxStreams = 1;
        flagNoRestarts();
    }
}

void StartFirstStreams(DownloadTask& task) {
    if (CountRestartableMirrors(task.mirrors) == 0) {
        task.ranges.clear();
        StartStream(task, 0, {0, -1}, true);
    } else if (!task.sizeKnown) {
        LongRange range{0, -1};
        if (!task.ranges.empty() && task.ranges.front().location == 0)
            range.location = task.ranges.front().length;
        StartStream(task, 0, range, true);
    } else {
        task.maxStreams = LowerMaxStreamsForKnownSize(task.maxStreams, task.fileSize);
        SpawnMoreStreams(task);
    }
}

void PostProgress(DownloadTask& task, ProgressSampler& sampler, double startTime, double now) {
    FoldStreamProgress(task);
    const std::int64_t total = SumRangeLengths(task.ranges);
    task.speed = sampler.AddSample(total, now);
    Event event(kEventClassDownload, kDownloadEventProgress);
    event.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    event.SetParameter(kDownloadParamTotal, kTypeSInt64, total);
    event.SetParameter(kDownloadParamSpeed, kTypeFloat64, static_cast<double>(task.speed));
    event.SetParameter(kDownloadParamOpenStreams, kTypeSInt32,
                       static_cast<std::int32_t>(task.openStreams));
    event.SetParameter(kDownloadParamTime, kTypeFloat64, now - startTime);
    task.environment->PostToMain(std::move(event), EventPriority::kLow);
}

double Seconds(Clock::TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Hands every event that names a target to it, until the loop is quit.
void RunTaskEventLoop() {
    for (;;) {
        Event event;
        const OSStatus status = ReceiveNextEvent(kEventDurationForever, event);
        if (status == eventLoopQuitErr)
            return;
        if (status != noErr)
            continue;
        if (const auto target = event.PostTarget())
            SendEventToEventTarget(event, target);
    }
}

// An unfinished download keeps no reserved space beyond its last written byte.
void ReleaseUnusedPreallocation(DownloadTask& task) {
    if (!task.preallocated || IsDownloadComplete(task, false))
        return;
    const std::int64_t written =
        task.ranges.empty() ? 0 : task.ranges.back().location + task.ranges.back().length;
    if (::ftruncate(task.dataFd, written) != 0)
        PostTransferLogMessage(task, "Could not give back the space reserved for the download");
}

bool IsTheStartedFile(const std::optional<FileRef>& started, const struct stat& opened) {
    return !started || (started->Device() == opened.st_dev && started->Inode() == opened.st_ino);
}

}  // namespace

std::shared_ptr<DownloadCancel> DownloadCancel::Create() {
    auto cancel = std::make_shared<DownloadCancel>();
    cancel->source_ = RunLoopSource::Create([requested = cancel->requested_] {
        requested->store(true);
        QuitEventLoop(RunLoop::Current());
    });
    return cancel;
}

bool IsNetworkReachable() {
    // Names that stay resolvable for years, on several providers.
    for (const char* host :
         {"www.debian.org", "www.kernel.org", "www.gnu.org", "www.wikipedia.org"}) {
        if (std::holds_alternative<std::vector<net::SocketAddress>>(net::ResolveNow(host, 80))) {
            return true;
        }
    }
    return false;
}

void DownloadCancel::Signal() {
    requested_->store(true);
    source_->Signal();
}

void DownloadTaskMain(DownloadSetup setup) {
    ++gDownloadTaskCount;
    RunLoop& loop = RunLoop::Current();
    DownloadTask task;
    TaskLoopEnvironment environment(loop, task);
    task.environment = &environment;
    task.hostCounts = std::move(setup.hostCounts);
    task.timings = setup.timings;
    task.uid = setup.uid;
    task.mirrors = std::move(setup.mirrors);
    for (const Mirror& mirror : task.mirrors)
        task.credentialOrigins.push_back(mirror.url);
    task.dataFile = setup.dataFile;
    task.infoFile = setup.infoFile;
    task.fileSize = setup.fileSize;
    task.elementFlags = setup.elementFlags;
    task.noPreemptiveBasic = setup.elementFlags.Has(ElementFlag::kNoPreemptiveBasic);
    task.user = setup.user;
    task.password = setup.password;
    task.userAgent = setup.userAgent;
    task.anonFtpPassword = setup.anonFtpPassword;
    task.isNetworkReachable = setup.isNetworkReachable;
    task.copyProxies = setup.copyProxies;
    task.httpProxyCredentials = setup.httpProxyCredentials;
    task.ftpProxyCredentials = setup.ftpProxyCredentials;
    task.limiter = setup.limiter;
    task.limitOn = setup.limitOn;
    task.downloadLimit = setup.downloadLimit;
    task.grantQueue = MessageQueue::Create();
    task.maxStreams = std::min(setup.connections, DownloadTask::kMaxStreams);
    const double startTime = Seconds(loop.GetClock()->Now());

    task.cancel = setup.cancel;
    if (task.cancel)
        loop.AddSource(task.cancel->Source());
    RemoveKeyFromMirrors(task.mirrors, kMirrorFatalErrorKey);

    Event started(kEventClassDownload, kDownloadEventStarted);
    started.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    started.SetParameter(kDownloadParamQueue, kTypeVoidPtr,
                         std::shared_ptr<void>(CurrentEventQueue()));
    environment.PostToMain(std::move(started), EventPriority::kHigh);

    task.dataFd = ::open(task.dataFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat dataStat {};
    if (task.dataFd < 0 || ::fstat(task.dataFd, &dataStat) != 0 ||
        !IsTheStartedFile(setup.dataFileRef, dataStat)) {
        if (task.dataFd >= 0)
            ::close(task.dataFd);
        Event finished(kEventClassDownload, kDownloadEventFinished);
        finished.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
        finished.SetParameter(kDownloadParamReason, kTypeSInt32, std::int32_t{kDownloadFailed});
        finished.SetParameter(kDownloadParamErrorMessage, kTypeCFString,
                              std::string("The download file could not be opened."));
        ReleaseHostCounts(task.hostCounts);
        environment.PostToMain(std::move(finished), EventPriority::kHigh);
        if (task.cancel)
            task.cancel->Source()->Invalidate();
        --gDownloadTaskCount;
        return;
    }
    task.ranges = ReadBlockStateFile(task.infoFile, dataStat.st_size);
    // The validators saved with the map name the version its ranges hold.
    ReadMirrorValidators(task.infoFile, task.mirrors);
    if (ContainsSensitiveURL(task.mirrors))
        task.maxStreams = 1;
    task.sizeKnown = task.fileSize > 0;
    ApplySpecialServers(task);
    if (setup.controller)
        setup.controller->Bind(&task);
    StartFirstStreams(task);

    ProgressSampler sampler;
    const auto blockTimer = loop.AddTimer(
        std::chrono::milliseconds(300), task.timings.blockStateInterval, [&](RunLoopTimer&) {
            FoldStreamProgress(task);
            WriteBlockStateFile(task.infoFile, task.ranges, task.mirrors, task.dataFd);
        });
    const auto progressTimer = loop.AddTimer(
        std::chrono::milliseconds(300), task.timings.progressInterval, [&](RunLoopTimer&) {
            PostProgress(task, sampler, startTime, Seconds(loop.GetClock()->Now()));
        });

    const bool stoppedEarly = task.cancel && task.cancel->Requested();
    if (task.streams.empty() && !IsDownloadComplete(task, true)) {
        task.failed = true;
    } else if (!stoppedEarly && !IsDownloadComplete(task, true)) {
        RunTaskEventLoop();
    }
    task.stopRequested = task.cancel && task.cancel->Requested();

    if (setup.controller)
        setup.controller->Bind(nullptr);
    PostProgress(task, sampler, startTime, Seconds(loop.GetClock()->Now()));
    ReleaseHostCounts(task.hostCounts);
    blockTimer->Invalidate();
    progressTimer->Invalidate();
    if (task.cancel)
        task.cancel->Source()->Invalidate();
    FoldStreamProgress(task);
    WriteBlockStateFile(task.infoFile, task.ranges, task.mirrors, task.dataFd);
    task.streams.clear();
    ReleaseUnusedPreallocation(task);
    ::close(task.dataFd);
    task.dataFd = -1;

    std::int32_t reason = kDownloadEndedWithoutResult;
    if (task.stopRequested) {
        reason = kDownloadStopped;
    } else if (IsDownloadComplete(task, false)) {
        reason = kDownloadComplete;
    } else if (task.failed) {
        reason = kDownloadFailed;
    }
    Event finished(kEventClassDownload, kDownloadEventFinished);
    finished.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    finished.SetParameter(kDownloadParamReason, kTypeSInt32, reason);
    // The last progress event travels at low priority and may arrive after this one.
    finished.SetParameter(kDownloadParamTotal, kTypeSInt64, SumRangeLengths(task.ranges));
    finished.SetParameter(kDownloadParamTime, kTypeFloat64,
                          Seconds(loop.GetClock()->Now()) - startTime);
    if (reason == kDownloadFailed) {
        finished.SetParameter(kDownloadParamErrorCode, kTypeSInt64,
                              (static_cast<std::int64_t>(task.error.domain) << 32) |
                                  static_cast<std::uint32_t>(task.error.code));
        if (!task.errorMessage.empty())
            finished.SetParameter(kDownloadParamErrorMessage, kTypeCFString, task.errorMessage);
    }
    finished.SetParameter(kDownloadParamFile, kTypeUTF8Text, task.dataFile.string());
    // The main thread keeps what the streams learned of each mirror.
    finished.SetParameter(kDownloadParamMirrors, kTypeMirrorList,
                          std::shared_ptr<void>(std::make_shared<MirrorList>(task.mirrors)));
    task.grantQueue->Delete();
    environment.PostToMain(std::move(finished), EventPriority::kHigh);
    --gDownloadTaskCount;
}

}  // namespace zl

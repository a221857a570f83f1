/*
 * Carries one download from its started event to its finished event on the calling thread, driven
 * by that thread's run loop. DownloadTaskMain builds a TaskMain and calls Begin, Run and Finish in
 * that order, and leaves out the last two when Begin fails. The DownloadTask is the state they
 * share with the stream code, which reaches the loop, its timers and the main queue through the
 * DownloadEnvironment the task points to. A DownloadCancel ends the run from outside, by a flag
 * and a run loop source that quits the loop.
 */
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/host_tables.h"
#include "platform/net/http_message.h"
#include "platform/net/socket.h"
#include "platform/runtime/main_thread.h"
#include "queue/download_task.h"
#include "queue/stream_scheduling.h"
#include "queue/thread_controller.h"

namespace zl {

// Atomic because each task changes it from the thread it runs on, by way of CountedTask.
std::atomic<int> gDownloadTaskCount{0};

namespace {

// The software store's download script: one connection and no ranged requests, like the
// other servers that hand out one-time links.
constexpr std::string_view kSoftwareStoreScriptPath = "/webstore/download.cgi";

// Holds references, so the loop and the task must outlive it; TaskMain declares it after both for
// that reason.
class TaskLoopEnvironment final : public DownloadEnvironment {
  public:
    TaskLoopEnvironment(RunLoop& loop, DownloadTask& task) : loop_(loop), task_(task) {}

    OSStatus OpenStream(DownloadTask& task, DownloadStream& stream) override {
        // The scheme is compared without case, so "FTP" counts too. Anything else, https included,
        // takes the HTTP path.
        if (net::EqualsIgnoringCase(task.mirrors[stream.mirror].url.Scheme(), "ftp"))
            return OpenFTPStream(task, stream, loop_);
        return OpenHTTPStream(task, stream, loop_);
    }
    void ArmOneShotTimer(Duration delay, std::function<void()> action) override {
        // A fired timer invalidates itself but stays in the list until the next call sweeps it
        // out, so the list does not grow with each retry over a long download.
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

// Looks at the first mirror alone, so there must be at least one. It has to run before
// StartFirstStreams, which counts the restartable mirrors and uses the stream limit.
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
    // With no mirror that can restart, the saved ranges are of no use: the map is dropped and one
    // stream begins at byte 0. The length -1 leaves the end open.
    if (CountRestartableMirrors(task.mirrors) == 0) {
        task.ranges.clear();
        StartStream(task, 0, {0, -1}, true);
    } else if (!task.sizeKnown) {
        // With the size unknown, one open-ended stream carries on after the data at the start of
        // the file. A map beginning with {0, 5000} gives {5000, -1}; one whose first range begins
        // at 300 gives {0, -1}.
        LongRange range{0, -1};
        if (!task.ranges.empty() && task.ranges.front().location == 0)
            range.location = task.ranges.front().length;
        StartStream(task, 0, range, true);
    } else {
        // The limit is lowered before SpawnMoreStreams gets the task, so that it never starts out
        // from the higher one.
        task.maxStreams = LowerMaxStreamsForKnownSize(task.maxStreams, task.fileSize);
        SpawnMoreStreams(task);
    }
}

void PostProgress(DownloadTask& task, ProgressSampler& sampler, double startTime, double now) {
    // Folding comes first, so that the total, the speed sample and the copied map all include what
    // the streams have received since the last fold.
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
    // A copy: the task goes on changing its own map while the main thread reads this one.
    event.SetParameter(kDownloadParamRanges, kTypeRangeArray,
                       std::shared_ptr<void>(std::make_shared<BlockMap>(task.ranges)));
    task.environment->PostToMain(std::move(event), EventPriority::kLow);
}

// Seconds since the clock's own epoch, so a single value means little; the events carry the
// difference from startTime_.
double Seconds(Clock::TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Hands every event that names a target to it, until the loop is quit.
void RunTaskEventLoop() {
    for (;;) {
        Event event;
        const OSStatus status = ReceiveNextEvent(kEventDurationForever, event);
        // The quit status is the one way out. Other errors are passed over and the loop waits
        // again, and an event without a target is dropped.
        if (status == eventLoopQuitErr)
            return;
        if (status != noErr)
            continue;
        if (const auto target = event.PostTarget())
            SendEventToEventTarget(event, target);
    }
}

}  // namespace

// Frees what was reserved for an unfinished download but never filled. With ranges {0, 100} and
// {300, 50} in a file of 1000 bytes, dataEnd becomes 350, the gap from 100 to 300 is punched out
// and the file is cut to 350. With no data at all it is cut to 0. It needs dataFd open and no
// stream still writing.
void GiveBackReservedSpace(DownloadTask& task) {
    if (!task.preallocated || IsDownloadComplete(task, false))
        return;
    // Cleared before the work, so a second call does nothing even if this one fails halfway.
    task.preallocated = false;
    std::int64_t dataEnd = 0;
    for (const LongRange& range : task.ranges) {
        if (range.length > 0)
            dataEnd = std::max(dataEnd, range.location + range.length);
    }
    bool givenBack = true;
    for (const LongRange& gap : ComputeUnfinishedGaps(task.ranges, dataEnd, {}, 0)) {
        // Linux demands KEEP_SIZE along with PUNCH_HOLE, so the length is left to ftruncate below.
        // The &= evaluates its right side each time, so one failed hole does not stop the others
        // or the truncation.
        givenBack &= ::fallocate(task.dataFd.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                 gap.location, gap.length) == 0;
    }
    givenBack &= ::ftruncate(task.dataFd.Get(), dataEnd) == 0;
    if (!givenBack)
        PostTransferLogMessage(task, "Could not give back the space reserved for the download");
}

std::shared_ptr<DownloadCancel> DownloadCancel::Create() {
    auto cancel = std::make_shared<DownloadCancel>();
    // The callback captures the flag and not the DownloadCancel, which owns the source; capturing
    // the owner would make the two keep each other alive. RunLoop::Current() is the task's loop,
    // because Begin adds the source there.
    cancel->source_ = RunLoopSource::Create([requested = cancel->requested_] {
        requested->store(true);
        QuitEventLoop(RunLoop::Current());
    });
    return cancel;
}

// One name that resolves is enough, and the remaining hosts are then not asked. It tests name
// resolution only and opens no connection; offline, all four lookups have to fail before it
// answers false.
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
    // The flag is set before the source is signalled, so a task that has not yet entered its loop
    // finds it in Run, while one already inside is woken by the source.
    requested_->store(true);
    source_->Signal();
}

namespace {

// Counts the running tasks for as long as it lives.
class CountedTask {
  public:
    CountedTask() { ++gDownloadTaskCount; }
    ~CountedTask() { --gDownloadTaskCount; }
    // A copy would lower the count a second time for a single increment.
    CountedTask(const CountedTask&) = delete;
    CountedTask& operator=(const CountedTask&) = delete;
};

// One download on the calling thread, from its first event to its last: Begin opens the data
// file and starts the first streams, Run turns the loop until the download ends, Finish saves
// the block state and posts the finished event.
class TaskMain {
  public:
    // Must be built on the thread that will run the download, since it takes that thread's current
    // loop. The task points to the environment and the environment refers back to the task, so the
    // object has to stay where it was built.
    explicit TaskMain(DownloadSetup setup)
        : loop_(RunLoop::Current()), task_(std::move(setup)), environment_(loop_, task_) {
        task_.environment = &environment_;
        // One entry per mirror, in the order of the mirrors, taken before any stream runs.
        for (const Mirror& mirror : task_.mirrors) {
            task_.credentialOrigins.push_back(CredentialOrigin(mirror));
            task_.startUrls.push_back(mirror.url);
        }
        task_.noPreemptiveBasic = task_.elementFlags.Has(ElementFlag::kNoPreemptiveBasic);
        task_.grantQueue = MessageQueue::Create();
        // This is the upper bound; the later steps, for sensitive URLs, special servers and a
        // known size, bring it down from here.
        task_.maxStreams = std::min(task_.connections, DownloadTask::kMaxStreams);
    }

    // False when the download could not start; its finished event is posted then.
    bool Begin() {
        if (task_.cancel)
            loop_.AddSource(task_.cancel->Source());
        // Marks left by an earlier run are removed, so that each mirror starts this one without
        // them.
        RemoveKeyFromMirrors(task_.mirrors, kMirrorFatalErrorKey);
        // Posted before the file is opened, so that even a download that fails to open has a
        // started event ahead of its finished one.
        PostStarted();
        struct stat dataStat {};
        if (!OpenDataFile(dataStat)) {
            task_.dataFd.Reset();
            FailToOpen();
            return false;
        }
        task_.ranges = ReadBlockStateFile(task_.infoFile, dataStat.st_size);
        // The validators saved with the map name the version its ranges hold.
        ReadMirrorValidators(task_.infoFile, task_.mirrors);
        if (ContainsSensitiveURL(task_.mirrors))
            task_.maxStreams = 1;
        // A size of zero or less counts as unknown, which sends StartFirstStreams to the single
        // open-ended stream.
        task_.sizeKnown = task_.fileSize > 0;
        ApplySpecialServers(task_);
        // Bound before the first streams start; Finish unbinds it before the task is taken apart.
        if (task_.controller)
            task_.controller->Bind(&task_);
        StartFirstStreams(task_);
        return true;
    }

    void Run() {
        const auto blockTimer =
            loop_.AddTimer(std::chrono::milliseconds(300), task_.timings.blockStateInterval,
                           [this](RunLoopTimer&) {
                               FoldStreamProgress(task_);
                               SaveBlockStateSoon(task_);
                           });
        const auto progressTimer = loop_.AddTimer(
            std::chrono::milliseconds(300), task_.timings.progressInterval,
            [this](RunLoopTimer&) { PostProgress(task_, sampler_, startTime_, Now()); });

        // A cancel that came before this point keeps the loop from being entered at all.
        const bool stoppedEarly = task_.cancel && task_.cancel->Requested();
        // With no stream running and data still missing, nothing would ever end the loop, so the
        // task fails here instead of waiting forever. If it was cancelled as well, EndReason still
        // reports the stop.
        if (task_.streams.empty() && !IsDownloadComplete(task_, true)) {
            task_.failed = true;
        } else if (!stoppedEarly && !IsDownloadComplete(task_, true)) {
            RunTaskEventLoop();
        }
        // Asked again, because the cancel may have come while the loop ran.
        task_.stopRequested = task_.cancel && task_.cancel->Requested();
        blockTimer->Invalidate();
        progressTimer->Invalidate();
    }

    // The order matters. The streams are folded and the block state saved while they still exist,
    // then they are cleared so that none writes while the file is cut. The descriptor is closed
    // only after the space is given back, and the finished event goes last, when the file and the
    // saved state are settled.
    void Finish() {
        if (task_.controller)
            task_.controller->Bind(nullptr);
        PostProgress(task_, sampler_, startTime_, Now());
        ReleaseHostCounts(task_.hostCounts);
        if (task_.cancel)
            task_.cancel->Source()->Invalidate();
        FoldStreamProgress(task_);
        SaveBlockStateAndWait(task_);
        task_.streams.clear();
        GiveBackReservedSpace(task_);
        task_.dataFd.Reset();
        PostFinished();
    }

  private:
    double Now() const { return Seconds(loop_.GetClock()->Now()); }

    void PostStarted() {
        Event started(kEventClassDownload, kDownloadEventStarted);
        started.SetParameter(kDownloadParamUID, kTypeUInt32, task_.uid);
        // Hands the main thread this task's own event queue, so that it can send events here.
        started.SetParameter(kDownloadParamQueue, kTypeVoidPtr,
                             std::shared_ptr<void>(CurrentEventQueue()));
        environment_.PostToMain(std::move(started), EventPriority::kHigh);
    }

    // Never through a link, and only the file this download started with: whatever else now
    // sits at its path is left alone.
    bool OpenDataFile(struct stat& dataStat) {
        constexpr std::string_view kReplaced =
            "Another file has taken the place of the download file; it was left alone";
        const int fd =
            ::open(task_.dataFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // Saved at once, because Reset may make calls of its own that change errno.
        const int openError = errno;
        task_.dataFd.Reset(fd);
        if (!task_.dataFd) {
            // ELOOP is what O_NOFOLLOW gives when the last part of the path is a symbolic link.
            // Other errors are left to the general message in FailToOpen.
            if (openError == ELOOP)
                PostTransferLogMessage(task_, std::string(kReplaced));
            return false;
        }
        if (::fstat(task_.dataFd.Get(), &dataStat) != 0)
            return false;
        const std::optional<FileRef>& started = task_.dataFileRef;
        // Device and inode together identify a file. They are read from the open descriptor and
        // not from the path, so the file compared is the very one that will be written. Without a
        // recorded reference, the file found or created at the path is accepted.
        if (started &&
            (started->Device() != dataStat.st_dev || started->Inode() != dataStat.st_ino)) {
            PostTransferLogMessage(task_, std::string(kReplaced));
            return false;
        }
        return true;
    }

    // Finish does not run after this, so the host counts are given back and the cancel source is
    // invalidated here.
    void FailToOpen() {
        Event finished(kEventClassDownload, kDownloadEventFinished);
        finished.SetParameter(kDownloadParamUID, kTypeUInt32, task_.uid);
        finished.SetParameter(kDownloadParamReason, kTypeSInt32, std::int32_t{kDownloadFailed});
        finished.SetParameter(kDownloadParamErrorMessage, kTypeCFString,
                              std::string("The download file could not be opened."));
        ReleaseHostCounts(task_.hostCounts);
        environment_.PostToMain(std::move(finished), EventPriority::kHigh);
        if (task_.cancel)
            task_.cancel->Source()->Invalidate();
    }

    // The order decides ties: a stop wins over a complete file, and a complete file wins over the
    // failed mark, so an error does not count once all the data is there.
    std::int32_t EndReason() const {
        if (task_.stopRequested)
            return kDownloadStopped;
        if (IsDownloadComplete(task_, false))
            return kDownloadComplete;
        if (task_.failed)
            return kDownloadFailed;
        return kDownloadEndedWithoutResult;
    }

    void PostFinished() {
        const std::int32_t reason = EndReason();
        Event finished(kEventClassDownload, kDownloadEventFinished);
        finished.SetParameter(kDownloadParamUID, kTypeUInt32, task_.uid);
        finished.SetParameter(kDownloadParamReason, kTypeSInt32, reason);
        // The last progress event travels at low priority and may arrive after this one.
        finished.SetParameter(kDownloadParamTotal, kTypeSInt64, SumRangeLengths(task_.ranges));
        finished.SetParameter(kDownloadParamTime, kTypeFloat64, Now() - startTime_);
        if (reason == kDownloadFailed) {
            // The domain fills the upper 32 bits and the code the lower ones. The unsigned cast
            // keeps a negative code from spreading into the domain: domain 1 with code -5 gives
            // 0x00000001FFFFFFFB.
            finished.SetParameter(kDownloadParamErrorCode, kTypeSInt64,
                                  (static_cast<std::int64_t>(task_.error.domain) << 32) |
                                      static_cast<std::uint32_t>(task_.error.code));
            if (!task_.errorMessage.empty())
                finished.SetParameter(kDownloadParamErrorMessage, kTypeCFString,
                                      task_.errorMessage);
        }
        finished.SetParameter(kDownloadParamFile, kTypeUTF8Text, task_.dataFile.string());
        // The main thread keeps what the streams learned of each mirror.
        finished.SetParameter(kDownloadParamMirrors, kTypeMirrorList,
                              std::shared_ptr<void>(std::make_shared<MirrorList>(task_.mirrors)));
        task_.grantQueue->Delete();
        environment_.PostToMain(std::move(finished), EventPriority::kHigh);
    }

    // Members are initialised in this order: environment_ takes references to the two before it,
    // and startTime_ calls Now(), which reads loop_.
    RunLoop& loop_;
    DownloadTask task_;
    TaskLoopEnvironment environment_;
    ProgressSampler sampler_;
    const double startTime_ = Now();
};

}  // namespace

void DownloadTaskMain(DownloadSetup setup) {
    // Declared before main and so destroyed after it: the count falls only when the task and its
    // streams are gone.
    const CountedTask counted;
    TaskMain main(std::move(setup));
    if (!main.Begin())
        return;
    main.Run();
    main.Finish();
}

}  // namespace zl

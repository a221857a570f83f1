#include <chrono>
#include <cstdio>
#include <string>

#include "platform/net/stream_error.h"
#include "queue/download_task.h"
#include "queue/stream_scheduling.h"

namespace zl {

namespace {

constexpr std::int64_t kHandOverReach = 24576;

void SetMirrorFlag(Mirror& mirror, std::string_view key) {
    mirror.attributes.insert_or_assign(std::string(key), Value::Boolean(true));
}

// A dead mirror is never asked again: streams without a range go to the first live one.
std::optional<std::size_t> FirstLiveMirror(const MirrorList& mirrors) {
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
        if (!MirrorFlag(mirrors[i], kMirrorFatalErrorKey))
            return i;
    }
    return std::nullopt;
}

Duration RetryDelay(const DownloadTask& task, CloseReasons reasons) {
    if (reasons.Has(CloseReason::kLongRetry))
        return task.timings.longRetry;
    if (reasons.Has(CloseReason::kQuickRetry))
        return task.timings.quickRetry;
    return task.timings.retry;
}

void ArmRetrySpawn(DownloadTask& task, Duration delay) {
    task.environment->ArmOneShotTimer(delay, [&task] { SpawnMoreStreams(task); });
}

void ArmWatchdog(DownloadTask& task) {
    task.environment->ArmOneShotTimer(task.timings.watchdog, [&task] {
        if (task.openStreams == 0)
            SpawnMoreStreams(task);
    });
}

// A download that keeps trying (a peer that stopped sharing, a server that went away) says
// why in its transfer log: once for each new reason, not at every try.
void NoteRetry(DownloadTask& task, const DownloadStream& stream, Duration delay) {
    std::string why = stream.error ? net::DescribeStreamError(stream.error)
                                   : "the server closed it before the end of the data";
    if (why == task.lastRetryReason)
        return;
    task.lastRetryReason = why;
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    char wait[32];
    std::snprintf(wait, sizeof wait, "%.1f", static_cast<double>(seconds) / 1000);
    PostTransferLogMessage(task,
                           "The connection failed (" + why + "), trying again in " + wait + " s");
}

// Ends the download with the error of the stream that failed last; the block map stays.
void FailDownload(DownloadTask& task) {
    task.failed = true;
    task.environment->QuitTaskLoop();
}

void CloseNetworkSide(DownloadStream& stream) {
    if (stream.timeoutTimer) {
        stream.timeoutTimer->Invalidate();
        stream.timeoutTimer.reset();
    }
    stream.readStream.reset();
    stream.buffer.clear();
    stream.buffer.shrink_to_fit();
    if (stream.isOpen) {
        stream.isOpen = false;
        --stream.task->openStreams;
    }
}

// One stream from byte 0 replaces the ranged scheme.
void RestartFromZero(DownloadStream& stream, Duration retryDelay) {
    DownloadTask& task = *stream.task;
    task.ranges.clear();
    stream.range = {0, -1};
    stream.errorMessage.clear();
    stream.validate = false;
    stream.done = 0;
    stream.position = 0;
    if (MirrorFlag(task.mirrors[stream.mirror], kMirrorFatalErrorKey)) {
        stream.mirror = FirstLiveMirror(task.mirrors).value_or(stream.mirror);
    }
    if (OpenStreamOnMirror(task, stream) != noErr) {
        RemoveStream(stream);
        ArmRetrySpawn(task, retryDelay);
    }
}

// One question at a time: the answer accepts the certificate that question showed.
void PostCertificateQuestion(DownloadStream& stream, std::uint32_t kind) {
    DownloadTask& task = *stream.task;
    if (task.certificateQuestionPending)
        return;
    task.certificateQuestionPending = true;
    Event event(kEventClassDownload, kind);
    event.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    event.SetParameter(kDownloadParamURL, kTypeURL, task.mirrors[stream.mirror].url.Text());
    task.environment->PostToMain(std::move(event), EventPriority::kHigh);
}

}  // namespace

void SpawnMoreStreams(DownloadTask& task) {
    const std::int64_t blockSize = ComputeBlockSize(task.speed, task.openStreams);
    const int freeSlots = task.maxStreams - task.openStreams;
    if (freeSlots <= 0)
        return;

    const auto live = FirstLiveMirror(task.mirrors);
    if (!live) {
        // Every mirror is dead: never fall back to "no mirror takes ranges", which would
        // throw the progress away and ask a dead server again.
        if (task.openStreams == 0)
            FailDownload(task);
        return;
    }
    const bool restartable = CountRestartableMirrors(task.mirrors) > 0;

    // A server that announced no size is asked again from where the file stops.
    if (task.openStreams == 0 && (!task.sizeKnown || (task.fileSize <= 0 && restartable))) {
        LongRange range{0, -1};
        if (restartable && !task.ranges.empty() && task.ranges.front().location == 0) {
            range.location = task.ranges.front().length;
        }
        StartStream(task, *live, range, true);
        return;
    }
    if (!restartable) {
        if (task.openStreams == 0) {
            task.ranges.clear();
            StartStream(task, *live, {0, -1}, true);
        } else {
            ArmWatchdog(task);
        }
        return;
    }

    std::vector<std::int64_t> positions;
    std::vector<StreamProgress> running;
    for (const auto& stream : task.streams) {
        positions.push_back(stream->position);
        running.push_back({stream->range, stream->done});
    }
    FoldStreamProgress(task);
    const auto gaps = ComputeUnfinishedGaps(task.ranges, task.fileSize, positions, blockSize);
    if (gaps.empty()) {
        // The last stream may have failed after its bytes arrived: nobody else ends the loop.
        if (task.openStreams == 0 && IsDownloadComplete(task, true))
            task.environment->QuitTaskLoop();
        return;
    }

    const StreamPlan plan = PlanStreams(gaps, running, blockSize, freeSlots, task.speed);
    if (plan.emptySet)
        std::fprintf(stderr, "Warning, unexpected empty set in SpawnMoreStreams\n");
    for (const auto& [index, range] : plan.extended)
        task.streams[index]->range = range;
    for (const LongRange& range : plan.fresh) {
        const auto mirror =
            ChooseRandomMirror(task.mirrors, [&] { return task.environment->Random(); });
        const bool validate =
            !task.mirrors[*mirror].attributes.contains(std::string(kMirrorValidatedKey));
        StartStream(task, *mirror, range, validate);
    }
    ArmWatchdog(task);
}

void HandOverRange(DownloadStream& dying) {
    DownloadTask& task = *dying.task;
    if (task.openStreams <= 0)
        return;
    for (const auto& s : task.streams) {
        if (s.get() == &dying || s->range.length <= 0)
            continue;
        const std::int64_t end = s->range.location + s->range.length;
        if (end <= dying.position && dying.position <= end + kHandOverReach) {
            // An open-ended dying range hands over everything to the end of the file.
            s->range.length = dying.range.length < 0
                                  ? -1
                                  : dying.range.location + dying.range.length - s->range.location;
            return;
        }
    }
}

int CloseStream(DownloadStream& stream, CloseReasons reasons) {
    DownloadTask& task = *stream.task;
    FoldStreamProgress(task);
    Mirror& mirror = task.mirrors[stream.mirror];

    if (reasons.Has(CloseReason::kKeepFromZero | CloseReason::kRangeNotHonoured)) {
        SetMirrorFlag(mirror, kMirrorNoRestartsKey);
        if (IsFirstStream(task, stream) && task.mirrors.size() == 1) {
            stream.done = 0;
            stream.position = 0;
            stream.range = {0, -1};
            task.ranges.clear();
            return 0;
        }
    }

    CloseNetworkSide(stream);
    // A server that claims more than it sends would otherwise hold the space while the
    // download tries again, however long that goes on.
    if (reasons.Has(CloseReason::kError))
        GiveBackReservedSpace(task);

    if (reasons.Has(CloseReason::kError | CloseReason::kFatal)) {
        SetMirrorFlag(mirror, kMirrorFatalErrorKey);
        // The count was taken for the host the mirror had at the start, before any redirect.
        task.environment->ReleaseHostCount(
            stream.mirror < task.startUrls.size() ? task.startUrls[stream.mirror] : mirror.url);
        // Kept now, so that the download can fail with it when the last running stream ends.
        task.error = stream.error;
        task.errorMessage = stream.errorMessage;
        if (CountLiveMirrors(task.mirrors) == 0) {
            if (task.openStreams == 0)
                FailDownload(task);
            HandOverRange(stream);
            RemoveStream(stream);
        } else if (CountRestartableMirrors(task.mirrors) > 0) {
            RemoveStream(stream);
            SpawnMoreStreams(task);
        } else if (task.openStreams > 0) {
            HandOverRange(stream);
            RemoveStream(stream);
        } else {
            RestartFromZero(stream, task.timings.retry);
        }
        return 1;
    }

    if (reasons.Has(CloseReason::kRangeNotHonoured)) {
        SetMirrorFlag(mirror, kMirrorNoRestartsKey);
        if (CountRestartableMirrors(task.mirrors) > 0) {
            RemoveStream(stream);
            // With nothing else running, nobody would plan the range again.
            if (task.openStreams == 0)
                ArmRetrySpawn(task, RetryDelay(task, reasons));
        } else if (task.openStreams > 0) {
            for (const auto& other : task.streams) {
                if (other.get() != &stream && other->range.location == 0) {
                    other->range = {0, -1};
                    break;
                }
            }
            RemoveStream(stream);
        } else {
            RestartFromZero(stream, RetryDelay(task, reasons));
        }
        return 1;
    }

    if (reasons.Has(CloseReason::kError | CloseReason::kUntrustedRoot)) {
        PostCertificateQuestion(stream, kDownloadEventUntrustedRoot);
        RemoveStream(stream);
        return 1;
    }
    if (reasons.Has(CloseReason::kError | CloseReason::kCertificateChanged)) {
        PostCertificateQuestion(stream, kDownloadEventCertificateChanged);
        RemoveStream(stream);
        return 1;
    }
    if (reasons.Has(CloseReason::kError)) {
        const Duration delay = RetryDelay(task, reasons);
        NoteRetry(task, stream, delay);
        RemoveStream(stream);
        ArmRetrySpawn(task, delay);
        return 1;
    }

    RemoveStream(stream);
    if (reasons.Has(CloseReason::kRangeDone)) {
        if (task.openStreams == 0 && IsDownloadComplete(task, false)) {
            task.environment->QuitTaskLoop();
        } else {
            SpawnMoreStreams(task);
        }
    }
    return 1;
}

void CloseStreamAtEnd(DownloadStream& stream) {
    // Folded first, so that the check counts this stream's last bytes.
    FoldStreamProgress(*stream.task);
    CloseStream(stream, IsDownloadComplete(*stream.task, false) ? CloseReason::kRangeDone
                                                                : CloseReason::kError);
}

}  // namespace zl

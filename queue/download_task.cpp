/*
 * Keeps the books of one running download: its streams, the map of finished ranges, the saved
 * state, accepted certificates and host counts. StartStream makes a record, OpenStreamOnMirror
 * opens it through the task's environment, and only an open one is listed. FoldStreamProgress
 * carries the streams' progress into the map, which the completeness test and the saves read, so
 * it must run before either to count the latest bytes.
 */
#include "queue/download_task.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace zl {

// A piece always starts at its stream's range, so a second fold brings a longer piece over the
// same bytes: 500 from byte 1000, later 800 from byte 1000. AddFinishedRange has to merge them.
void FoldStreamProgress(DownloadTask& task) {
    for (const auto& stream : task.streams)
        AddFinishedRange(stream->FinishedPiece(), task.ranges);
}

namespace {

// The map and validators as they are now, with the data file to flush first.
DeferredSave::Write TakeBlockStateSnapshot(const DownloadTask& task) {
    // The worker gets its own duplicate of the descriptor, so it can still flush if the task
    // closes its data file first.
    auto dataFd = std::make_shared<net::UniqueFd>();
    if (task.dataFd) {
        dataFd->Reset(::fcntl(task.dataFd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!*dataFd) {
            // Without the flush the old state file, which names only flushed bytes, stays.
            return [status = OSStatusFromErrno(errno)] { return status; };
        }
    }
    // The text is made here, on the task's thread, so the worker never reads a map that is still
    // changing.
    return [file = task.infoFile, text = FormatBlockStateFile(task.ranges, task.mirrors),
            dataFd = std::move(dataFd), flush = task.flushDataFile] {
        return WriteBlockStateText(file, text, dataFd->Get(), flush);
    };
}

// The callbacks refer to the task, which must therefore not move while the save object lives. The
// first call must come on the task's thread, as it takes the current run loop.
DeferredSave& BlockStateSave(DownloadTask& task) {
    if (!task.blockStateSave) {
        task.blockStateSave = std::make_unique<DeferredSave>(
            "block state",
            [&task]() -> std::optional<DeferredSave::Write> {
                return TakeBlockStateSnapshot(task);
            },
            [&task](OSStatus status) {
                if (status != noErr)
                    PostTransferLogMessage(task, "Could not save the download's state. Error " +
                                                     std::to_string(status) + ".");
            },
            RunLoop::Current());
    }
    return *task.blockStateSave;
}

}  // namespace

void SaveBlockStateSoon(DownloadTask& task) {
    BlockStateSave(task).SaveSoon();
}

void SaveBlockStateAndWait(DownloadTask& task) {
    BlockStateSave(task).SaveAndWait();
}

// One range 0 to 1000 completes a size of 1000; ranges 0 to 500 and 600 to 1000 do not, because of
// the gap. A failed task is never complete, even if announced empty.
bool IsDownloadComplete(const DownloadTask& task, bool requireSize) {
    if (task.announcedEmpty && !task.failed)
        return true;
    if (task.failed || task.ranges.size() != 1 || task.ranges.front().location != 0 ||
        task.ranges.front().length <= 0)
        return false;
    if (task.fileSize > 0)
        return task.ranges.front().length >= task.fileSize;
    return !requireSize;
}

// Streams that begin at the same byte all count as first.
bool IsFirstStream(const DownloadTask& task, const DownloadStream& stream) {
    return std::none_of(task.streams.begin(), task.streams.end(), [&](const auto& other) {
        return other->range.location < stream.range.location;
    });
}

// The reference is dead after a true result. The count of open streams is not changed here.
bool RemoveStream(DownloadStream& stream) {
    auto& streams = stream.task->streams;
    const auto it = std::find_if(streams.begin(), streams.end(),
                                 [&](const auto& s) { return s.get() == &stream; });
    if (it == streams.end()) {
        std::fprintf(stderr, "Warning: tried to remove unknown block\n");
        return false;
    }
    streams.erase(it);
    return true;
}

// Starts the record afresh, so it can serve again for a restart. The mirror index is not checked.
// The open flag and count change only on success, keeping them in step.
OSStatus OpenStreamOnMirror(DownloadTask& task, DownloadStream& stream) {
    stream.task = &task;
    stream.noRestarts =
        FindBoolean(task.mirrors[stream.mirror].attributes, kMirrorNoRestartsKey).value_or(false);
    stream.done = 0;
    stream.position = stream.range.location;
    stream.expectedSize = task.fileSize;
    stream.responseSeen = false;
    if (stream.buffer.empty())
        stream.buffer.resize(DownloadStream::kInitialBufferSize);
    const OSStatus status = task.environment->OpenStream(task, stream);
    if (status != noErr)
        return status;
    stream.isOpen = true;
    stream.lastWrite = 0;
    ++task.openStreams;
    return noErr;
}

void AcceptAskedCertificate(DownloadTask& task, bool store) {
    task.certificateAccepted = true;
    task.storeCertificate = store;
    task.certificateQuestionPending = false;
    if (task.askedCertificate) {
        // A newer certificate for the same host replaces the older one.
        task.acceptedCertificates.insert_or_assign(task.askedCertificate->host,
                                                   task.askedCertificate->der);
        task.askedCertificate.reset();
    }
}

void PostTransferLogMessage(DownloadTask& task, std::string line) {
    Event event(kEventClassDownload, kDownloadEventLogLine);
    event.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    event.SetParameter(kDownloadParamMessage, kTypeCFString, std::move(line));
    task.environment->PostToMain(std::move(event), EventPriority::kHigh);
}

void CountMirrorHosts(const MirrorList& mirrors, HostCounts& counts) {
    for (const Mirror& mirror : mirrors)
        IncrementHostCountForURL(mirror.url, &counts);
}

void ReleaseHostCounts(HostCounts& counts) {
    while (!counts.empty()) {
        // The name is copied because the decrement may erase the entry that holds it. A host
        // counted twice takes two passes; the loop relies on entries vanishing at zero.
        const std::string host = counts.begin()->first;
        DecrementHostCount(host, &counts);
    }
}

// On failure the record is freed here and the task's list is untouched. Moving the pointer into
// the list keeps the stream's address, which the opened connection may hold.
bool StartStream(DownloadTask& task, std::size_t mirror, LongRange range, bool validate) {
    auto stream = std::make_unique<DownloadStream>();
    stream->mirror = mirror;
    stream->range = range;
    stream->validate = validate;
    if (OpenStreamOnMirror(task, *stream) != noErr)
        return false;
    task.streams.push_back(std::move(stream));
    return true;
}

}  // namespace zl

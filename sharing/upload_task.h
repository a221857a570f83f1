#pragma once

// One running upload: a task with its own run loop asks the receiver how much of the file it
// holds ("uploadStatus"), then POSTs the rest of the data fork from there. Busy replies, dropped
// connections and stalls are retried after fixed delays, always by asking again, so every retry
// resumes where the receiver stands. The task reports with 'ZeUC' events only; the main thread
// reaches it only through its cancel source.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/http_message.h"
#include "platform/runtime/run_loop.h"

namespace zl {

namespace net {
class HttpStream;
}

enum class UploadTaskState : std::uint32_t {
    kAsk = 1,
    kSend = 2,
    kAccepted = 3,
    kComplete = 4,
    kFailed = 5,
    kCancelled = 6,
    kRefused = 9,
    kAborted = 10,
};

struct UploadTaskTimings {
    std::chrono::milliseconds immediate{1};
    std::chrono::milliseconds busyRetry{20000};
    std::chrono::milliseconds droppedRetry{10000};
    std::chrono::milliseconds stallRetry{10000};
    std::chrono::milliseconds stallLimit{30000};
    std::chrono::milliseconds progressFirst{200};
    std::chrono::milliseconds progressInterval{900};
};
// For tests; the delays of tasks started afterwards.
void SetUploadTaskTimings(const UploadTaskTimings& timings);

inline constexpr int kUploadSpeedSamples = 10;

// What a task works on. It belongs to the task until the end event hands it to the main thread.
struct UploadTaskRecord {
    std::string target;  // host:port of the receiver's transfer server
    std::string user;
    std::string password;
    std::filesystem::path file;
    std::string uploadID;  // the upload's UUID string
    std::optional<net::HttpResponseHead> challenge;
    UploadTaskState state = UploadTaskState::kAsk;
    std::unique_ptr<net::HttpStream> httpStream;
    std::int64_t offset = 0;
    std::int64_t dataSize = 0;
    std::int64_t resourceSize = 0;
    bool headersSeen = false;
    std::shared_ptr<RunLoopSource> cancelSource;
    bool cancelled = false;
    std::int64_t sampleBytes[kUploadSpeedSamples] = {};
    double sampleTimes[kUploadSpeedSamples] = {};
    std::int32_t sampleCount = 0;
    double lastProgressTime = 0;
    bool aborted = false;
    // Why a failed or refused upload ended: a few words for its row and a sentence for its log.
    std::string failure;
    std::string failureDetail;

    UploadTaskRecord();
    ~UploadTaskRecord();
    UploadTaskRecord(const UploadTaskRecord&) = delete;
    UploadTaskRecord& operator=(const UploadTaskRecord&) = delete;
};

// Starts the task; its cancel source, or none when an argument is empty or no task could start.
// Main thread.
std::shared_ptr<RunLoopSource> CreateUploadTask(const std::string& target, const std::string& user,
                                                const std::string& password,
                                                const std::filesystem::path& file,
                                                const std::string& uploadID);

// The file name as the "X-Zl-Filename" header carries it: without CR and LF.
std::string UploadHeaderFileName(std::string_view name);
// The resume offset of an "X-Content-Range" value ("0-held/total"); none when it does not scan.
// A negative number counts as 0.
std::optional<std::int64_t> ScanResumeOffset(std::string_view value);

}  // namespace zl

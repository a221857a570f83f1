/*
 * Sends a byte range of a file through a transport, in pieces of up to 256 KiB. Send alternates
 * between FillStage, which reads the next piece once the stage is drained, and the transport's
 * Write. When the connection would block it returns what to wait for, and a later call goes on
 * from the same members. sent_ counts what the transport took and also gives the next file
 * position.
 */
#include "platform/net/file_request_body.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace zl::net {

namespace {
constexpr std::size_t kStageSize = 256 * 1024;
}

FileRequestBody::FileRequestBody(UniqueFd file, std::uint64_t start, std::uint64_t length)
    : file_(std::move(file)), start_(start), length_(length) {}

void FileRequestBody::Restart() {
    sent_ = 0;
    stageBegin_ = stageEnd_ = 0;
}

bool FileRequestBody::FillStage(StreamError& error) {
    if (stage_.empty()) {
        stage_.resize(kStageSize);
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(stage_.size(), length_ - sent_);
    for (;;) {
        // Reads by position, so Restart needs no seek. The offset is right only because the stage
        // is drained here, with no read bytes still unsent. Send calls this while sent_ < length_,
        // so at least one byte is wanted and a result of 0 means the end of the file.
        const ssize_t n = ::pread(file_.Get(), stage_.data(), static_cast<std::size_t>(wanted),
                                  static_cast<off_t>(start_ + sent_));
        if (n > 0) {
            stageBegin_ = 0;
            stageEnd_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        error = n == 0 ? StreamError{ErrorDomain::kHTTP, kHttpBodyFileEnded} : PosixError(errno);
        return false;
    }
}

FileRequestBody::Progress FileRequestBody::Send(Transport& transport, bool plainSocket,
                                                StreamError& error) {
    while (sent_ < length_) {
        if (stageBegin_ == stageEnd_ && !FillStage(error)) {
            return Progress::kFileFailed;
        }
        const IoResult r = transport.Write(stage_.data() + stageBegin_, stageEnd_ - stageBegin_);
        switch (r.status) {
            case IoResult::Status::kOk:
                stageBegin_ += r.count;
                sent_ += r.count;
                break;
            case IoResult::Status::kWouldBlock:
                // A TLS write may need incoming data first; a plain socket waits for room to
                // write, whatever the result says.
                return plainSocket || r.waitForWrite ? Progress::kWaitWrite : Progress::kWaitRead;
            case IoResult::Status::kEnd:
                error = PosixError(ECONNRESET);
                return Progress::kConnectionFailed;
            case IoResult::Status::kFailed:
                error = r.error;
                return Progress::kConnectionFailed;
        }
    }
    return Progress::kDone;
}

}  // namespace zl::net

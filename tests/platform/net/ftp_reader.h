#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/ftp_stream.h"

namespace zl::net::test {

// Runs one FtpStream on the calling thread's loop and pulls its data in grants, the way a
// download does; notes what the stream tells at its first data.
struct FtpReader {
    std::unique_ptr<FtpStream> stream;
    std::vector<StreamEvent> events;
    std::string data;
    std::size_t grant = 65536;
    bool finished = false;
    bool sawData = false;
    std::optional<std::int64_t> sizeAtFirstData;
    std::optional<std::uint64_t> offsetAtFirstData;

    explicit FtpReader(const std::string& url, FtpStreamOptions options = {})
        : stream(std::make_unique<FtpStream>(*ParseUrl(url), std::move(options))) {
        stream->SetClient([this](FtpStream& s, StreamEvent event) {
            events.push_back(event);
            if (event == StreamEvent::kHasBytesAvailable) {
                if (!sawData) {
                    sawData = true;
                    sizeAtFirstData = s.ResourceSize();
                    offsetAtFirstData = s.TransferOffset();
                }
                std::string buffer(grant, '\0');
                const ssize_t n = s.Read(buffer.data(), buffer.size());
                if (n > 0) {
                    data.append(buffer.data(), static_cast<std::size_t>(n));
                }
            }
            finished = finished || event == StreamEvent::kEndEncountered ||
                       event == StreamEvent::kErrorOccurred;
        });
    }

    // Opens and runs the loop until end or error; false on time-out or a failed open.
    bool Run() {
        return stream->Open(RunLoop::Current()) &&
               RunLoop::Current().RunUntil([this] { return finished; }, std::chrono::seconds(20));
    }
    bool Ended() const {
        return !events.empty() && events.back() == StreamEvent::kEndEncountered;
    }
    StreamError Error() const { return stream->Error(); }
};

inline StreamError FtpError(std::int32_t code) {
    return {ErrorDomain::kFTP, code};
}

}  // namespace zl::net::test

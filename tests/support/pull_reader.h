#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/ftp_stream.h"
#include "platform/net/http_stream.h"
#include "platform/runtime/run_loop.h"

namespace zl::net::test {

// Runs one client stream on the calling thread's loop and pulls its bytes in grants of a
// given size, the way a download does.
template <class Stream>
struct PullReader {
    std::unique_ptr<Stream> stream;
    std::vector<StreamEvent> events;
    std::string data;
    std::size_t grant = 65536;
    // Bytes-available events to answer without reading (a throttled reader).
    int skipReads = 0;
    bool finished = false;
    // Sees the stream at its first bytes-available event, before the read.
    std::function<void(Stream&)> onFirstBytes;
    // Sees every event once the reader has taken it.
    std::function<void(Stream&, StreamEvent)> onEvent;

    explicit PullReader(std::unique_ptr<Stream> opened) : stream(std::move(opened)) {
        stream->SetClient([this](Stream& self, StreamEvent event) { Take(self, event); });
    }
    PullReader(const PullReader&) = delete;
    PullReader& operator=(const PullReader&) = delete;

    // Opens and runs the loop until end or error; false on time-out or a failed open.
    bool Run() {
        return stream->Open(RunLoop::Current()) &&
               RunLoop::Current().RunUntil([this] { return finished; }, std::chrono::seconds(20));
    }
    bool Ended() const { return !events.empty() && events.back() == StreamEvent::kEndEncountered; }
    StreamError Error() const { return stream->Error(); }

  private:
    void Take(Stream& self, StreamEvent event) {
        events.push_back(event);
        if (event == StreamEvent::kHasBytesAvailable) {
            if (!sawBytes_ && onFirstBytes) {
                onFirstBytes(self);
            }
            sawBytes_ = true;
            if (skipReads > 0) {
                --skipReads;
            } else {
                std::string buffer(grant, '\0');
                const ssize_t n = self.Read(buffer.data(), buffer.size());
                if (n > 0) {
                    data.append(buffer.data(), static_cast<std::size_t>(n));
                }
            }
        }
        finished = finished || event == StreamEvent::kEndEncountered ||
                   event == StreamEvent::kErrorOccurred;
        if (onEvent) {
            onEvent(self, event);
        }
    }

    bool sawBytes_ = false;
};

// An HTTP exchange read by pulling; notes whether the response head came before the body.
struct HttpReader : PullReader<HttpStream> {
    bool headBeforeBody = true;

    explicit HttpReader(HttpRequest request, HttpStreamOptions options = {})
        : PullReader(std::make_unique<HttpStream>(std::move(request), std::move(options))) {
        onFirstBytes = [this](HttpStream& s) { headBeforeBody = s.ResponseHead() != nullptr; };
    }
    int Status() const { return stream->ResponseHead() ? stream->ResponseHead()->status : 0; }
};

// An FTP retrieval read by pulling; notes what the stream told at its first data.
struct FtpReader : PullReader<FtpStream> {
    std::optional<std::int64_t> sizeAtFirstData;
    std::optional<std::uint64_t> offsetAtFirstData;

    explicit FtpReader(const std::string& url, FtpStreamOptions options = {})
        : PullReader(std::make_unique<FtpStream>(*ParseUrl(url), std::move(options))) {
        onFirstBytes = [this](FtpStream& s) {
            sizeAtFirstData = s.ResourceSize();
            offsetAtFirstData = s.TransferOffset();
        };
    }
};

inline HttpRequest Get(const std::string& url) {
    HttpRequest request;
    request.url = *ParseUrl(url);
    return request;
}

// Options built by a setter, e.g. MakeOptions([](auto& o) { o.followRedirects = true; }).
template <class Setter>
HttpStreamOptions MakeOptions(Setter set) {
    HttpStreamOptions options;
    set(options);
    return options;
}

inline StreamError FtpError(std::int32_t code) {
    return {ErrorDomain::kFTP, code};
}

}  // namespace zl::net::test

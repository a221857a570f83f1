#include "tests/platform/net/stream_reader.h"

#include <chrono>

namespace zl::net::test {

HttpRequest Get(const std::string& url) {
    HttpRequest request;
    request.url = *ParseUrl(url);
    return request;
}

StreamReader::StreamReader(HttpRequest request, HttpStreamOptions options)
    : stream(std::make_unique<HttpStream>(std::move(request), std::move(options))) {
    stream->SetClient([this](HttpStream& s, StreamEvent event) {
        events.push_back(event);
        if (event == StreamEvent::kHasBytesAvailable) {
            if (!s.ResponseHead()) {
                headBeforeBody = false;
            }
            if (skipReads > 0) {
                --skipReads;
            } else {
                std::string buffer(grant, '\0');
                const ssize_t n = s.Read(buffer.data(), buffer.size());
                if (n > 0) {
                    body.append(buffer.data(), static_cast<std::size_t>(n));
                }
            }
        }
        if (event == StreamEvent::kEndEncountered || event == StreamEvent::kErrorOccurred) {
            finished = true;
        }
        if (onEvent) {
            onEvent(s, event);
        }
    });
}

bool StreamReader::Run() {
    if (!stream->Open(RunLoop::Current())) {
        return false;
    }
    return RunLoop::Current().RunUntil([this] { return finished; }, std::chrono::seconds(20));
}

int StreamReader::Status() const {
    return stream->ResponseHead() ? stream->ResponseHead()->status : 0;
}

bool StreamReader::Ended() const {
    return !events.empty() && events.back() == StreamEvent::kEndEncountered;
}

}  // namespace zl::net::test

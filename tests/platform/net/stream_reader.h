#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/http_stream.h"

namespace zl::net::test {

// Runs one HttpStream on the calling thread's loop and pulls its body in grants of a given
// size, the way a download does.
struct StreamReader {
    std::unique_ptr<HttpStream> stream;
    std::vector<StreamEvent> events;
    std::string body;
    std::size_t grant = 65536;
    // Bytes-available events to answer without reading (a throttled reader).
    int skipReads = 0;
    bool headBeforeBody = true;
    bool finished = false;
    std::function<void(HttpStream&, StreamEvent)> onEvent;

    explicit StreamReader(HttpRequest request, HttpStreamOptions options = {});
    // Opens and runs the loop until end or error; false on time-out or a failed open.
    bool Run();
    StreamError Error() const { return stream->Error(); }
    int Status() const;
    bool Ended() const;
};

HttpRequest Get(const std::string& url);

// Options built by a setter, e.g. MakeOptions([](auto& o) { o.followRedirects = true; }).
template <class Setter>
HttpStreamOptions MakeOptions(Setter set) {
    HttpStreamOptions options;
    set(options);
    return options;
}

}  // namespace zl::net::test

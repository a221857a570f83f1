#pragma once

// Fetching one web page: the asynchronous fetch that the link spider runs on its loop, and
// the synchronous FetchWebPage / FetchURL built on it (the update check uses them).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/http_auth.h"
#include "platform/net/http_message.h"
#include "platform/net/http_stream.h"
#include "platform/net/url.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/message_queue.h"
#include "platform/runtime/run_loop.h"

namespace zl {

inline constexpr std::size_t kPageReadSize = 0x6000;
inline constexpr std::size_t kDefaultMaxPageBytes = std::size_t{8} << 20;
inline constexpr std::string_view kDefaultPageCharset = "ISO-8859-1";

struct PageFetchRequest {
    net::ConnectionUrl url;
    std::optional<std::string> referer;
    std::optional<net::Credentials> credentials;  // sent as Basic at once
    std::optional<net::ProxyServer> proxy;
    // A 407 of the proxy, answered with the proxy credentials of the settings.
    std::optional<net::HttpResponseHead> proxyChallenge;
    // Only "text/html" is taken, its charset noted, and a page whose "Etag" is already in
    // `etags` refused (a new one is added).
    bool checkResponse = false;
    std::set<std::string>* etags = nullptr;
    bool requireSuccess = false;  // only 2xx statuses are taken
    std::size_t maxBytes = kDefaultMaxPageBytes;
    int maxRestarts = 0;  // after stream errors
    Duration idleTimeout = std::chrono::seconds(60);
};

struct PageFetchResult {
    bool ok = false;
    int status = 0;                       // 0 when no response came
    std::optional<std::string> finalURL;  // after redirects, without user information
    std::string body;                     // at most maxBytes
    std::string charset = std::string(kDefaultPageCharset);
    net::StreamError error;
};

// One GET on a run loop that follows redirects, answers one proxy 407 and starts again after
// stream errors. `done` runs once, on the loop, unless the fetch is dropped first (dropping it
// is the cancel); the fetch is dropped after `done` has returned, never inside it.
class PageFetch {
  public:
    using Done = std::function<void(PageFetchResult)>;

    // Nothing when the request cannot be made or opened.
    static std::unique_ptr<PageFetch> Start(RunLoop& loop, PageFetchRequest request, Done done);
    ~PageFetch();
    PageFetch(const PageFetch&) = delete;
    PageFetch& operator=(const PageFetch&) = delete;

  private:
    PageFetch(RunLoop& loop, PageFetchRequest request, Done done);
    bool Open();
    void OnEvent(net::StreamEvent event);
    // False when the fetch ended at the head.
    bool CheckHead(const net::HttpResponseHead& head);
    void ReadBytes();
    void Restart();
    void Finish(bool ok);

    RunLoop& loop_;
    PageFetchRequest request_;
    Done done_;
    std::unique_ptr<net::HttpStream> stream_;
    std::shared_ptr<RunLoopTimer> idleTimer_;
    std::vector<char> buffer_;
    bool headChecked_ = false;
    int restarts_ = 0;
    // The "Etag" this fetch added, which a restart of the same page meets again.
    std::string ownEtag_;
    PageFetchResult result_;
};

struct WebPageOptions {
    std::optional<std::string> referer;
    bool checkResponse = false;
    // A message waiting here cancels the fetch; it is put back for other readers.
    std::shared_ptr<MessageQueue> cancelQueue;
    std::set<std::string>* etags = nullptr;
    std::optional<net::ProxyServer> proxy;
    std::optional<net::HttpResponseHead> proxyChallenge;
    std::size_t maxBytes = kDefaultMaxPageBytes;
    Duration idleTimeout = std::chrono::seconds(60);
};

struct WebPageInfo {
    std::optional<std::string> finalURL;
    int status = 0;
    std::string encoding = std::string(kDefaultPageCharset);
    net::StreamError error;  // why nothing came, when a stream failed
};

// The body of the page, blocking the calling thread; nothing when it could not be read, was
// cancelled or (with checkResponse) is no HTML page or a page seen before. The URL's own user
// name and password are sent as Basic credentials.
std::optional<std::string> FetchWebPage(const Url& url, const WebPageOptions& options = {},
                                        WebPageInfo* info = nullptr);

// The whole body whatever its type; nothing when it could not be read (`info` says why).
std::optional<std::string> FetchURL(const Url& url,
                                    std::optional<net::ProxyServer> proxy = std::nullopt,
                                    WebPageInfo* info = nullptr);

// Why a fetch that gave nothing failed, in words for people: the system's words for a stream
// error, else the server's status, else that no answer came.
std::string FetchFailureReason(const WebPageInfo& info);

}  // namespace zl

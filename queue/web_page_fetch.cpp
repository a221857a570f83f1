/*
 * Loads one web page over HTTP, either on a caller's run loop or blocking on a private one. Open
 * starts an attempt, and stream events then lead through the check of the response head to reading
 * the body. A stream error, too long a silence or a first 407 from the proxy can send the fetch
 * back to Open. Unless the fetch is dropped, a started one ends in Finish, which hands the result
 * over once; FetchWebPage waits for that result or for a cancelling message.
 */
#include "queue/web_page_fetch.h"

#include <algorithm>
#include <cerrno>

#include "core/proxy_credentials.h"
#include "queue/link_extraction.h"

namespace zl {

namespace {

constexpr Duration kCancelPollInterval = std::chrono::milliseconds(50);
// Longest single wait of FetchWebPage, whose loop begins another when it runs out; a silent server
// is caught by the idle timer, not by this.
constexpr Duration kNoLimit = std::chrono::hours(24);

}  // namespace

std::unique_ptr<PageFetch> PageFetch::Start(RunLoop& loop, PageFetchRequest request, Done done) {
    std::unique_ptr<PageFetch> fetch(new PageFetch(loop, std::move(request), std::move(done)));
    // A failed first open is told by the null pointer alone, without a call of `done`; a failed
    // reopen in Restart ends through Finish(false).
    if (!fetch->Open()) {
        return nullptr;
    }
    return fetch;
}

PageFetch::PageFetch(RunLoop& loop, PageFetchRequest request, Done done)
    : loop_(loop), request_(std::move(request)), done_(std::move(done)) {
    idleTimer_ = loop_.AddTimer(request_.idleTimeout, Duration::zero(), [this](RunLoopTimer&) {
        result_.error = net::PosixError(ETIMEDOUT);
        OnEvent(net::StreamEvent::kErrorOccurred);
    });
}

PageFetch::~PageFetch() {
    // Stream and timer call back through a bare `this`, so both are stopped before the members
    // they use go away.
    stream_.reset();
    idleTimer_->Invalidate();
}

bool PageFetch::Open() {
    net::HttpRequest http;
    http.url = request_.url;
    http.url.hasUserInfo = false;
    http.url.user.clear();
    http.url.password.clear();
    if (request_.referer && net::IsSafeFieldText(*request_.referer)) {
        http.headers.Set("Referer", *request_.referer);
    }
    net::HttpStreamOptions options;
    options.followRedirects = true;
    options.proxy = request_.proxy;
    options.credentials = request_.credentials;
    if (request_.proxyChallenge) {
        options.proxyChallenge = request_.proxyChallenge;
        const ProxyCredentials proxy = GetHTTPProxyCredentials();
        if (proxy.user && proxy.password) {
            options.proxyCredentials = net::Credentials{*proxy.user, *proxy.password};
        }
    }
    stream_ = std::make_unique<net::HttpStream>(std::move(http), std::move(options));
    stream_->SetClient([this](net::HttpStream&, net::StreamEvent event) { OnEvent(event); });
    if (!stream_->Open(loop_)) {
        result_.error = stream_->Error();
        stream_.reset();
        return false;
    }
    // Open also serves restarts, and each attempt asks for the whole page: without the clear,
    // 5,000 bytes read before an error would stand in front of a second full copy.
    headChecked_ = false;
    result_.body.clear();
    idleTimer_->SetNextFireIn(request_.idleTimeout);
    return true;
}

void PageFetch::OnEvent(net::StreamEvent event) {
    switch (event) {
        case net::StreamEvent::kOpenCompleted:
            return;
        case net::StreamEvent::kHasBytesAvailable:
        case net::StreamEvent::kEndEncountered:
            if (!headChecked_) {
                const net::HttpResponseHead* head = stream_->ResponseHead();
                if (!head) {
                    if (event == net::StreamEvent::kEndEncountered) {
                        Finish(false);
                    }
                    return;
                }
                if (!CheckHead(*head)) {
                    return;
                }
            }
            ReadBytes();
            // ReadBytes may have finished the fetch already, at the size limit; `done_` is empty
            // then.
            if (done_ && event == net::StreamEvent::kEndEncountered) {
                Finish(true);
            }
            return;
        case net::StreamEvent::kErrorOccurred:
            // After an idle timeout the stream may have no error of its own, and the ETIMEDOUT set
            // by the timer stays.
            if (stream_ && stream_->Error()) {
                result_.error = stream_->Error();
            }
            if (restarts_ < request_.maxRestarts) {
                ++restarts_;
                Restart();
            } else {
                Finish(false);
            }
            return;
    }
}

bool PageFetch::CheckHead(const net::HttpResponseHead& head) {
    result_.status = head.status;
    result_.finalURL = stream_->FinalUrl().WithoutUserInfo();
    // Proxy credentials go to a proxy only, never to the server itself.
    if (head.status == 407 && request_.proxy && !request_.proxyChallenge) {
        // Storing the challenge makes this happen once: a second 407 falls through to the checks
        // below. It also has to come before Restart, which destroys the stream that `head` was
        // taken from. This restart is not counted in `restarts_`.
        request_.proxyChallenge = head;
        Restart();
        return false;
    }
    if (request_.requireSuccess && (head.status < 200 || head.status > 299)) {
        Finish(false);
        return false;
    }
    if (request_.checkResponse) {
        const auto type = head.headers.Get("Content-Type");
        if (!type || !net::ContainsIgnoringCase(*type, "text/html")) {
            Finish(false);
            return false;
        }
        if (auto charset = CharsetOfContentType(*type)) {
            result_.charset = std::move(*charset);
        }
        const auto etag = head.headers.Get("Etag");
        if (etag && request_.etags && *etag != ownEtag_) {
            // A failed insert means the tag was there before. A new tag stays in the caller's set
            // even if the body then fails to load.
            if (!request_.etags->insert(*etag).second) {
                Finish(false);
                return false;
            }
            ownEtag_ = *etag;
        }
    }
    headChecked_ = true;
    return true;
}

void PageFetch::ReadBytes() {
    while (done_ && stream_) {
        // Each read is capped at `room`, so the subtraction cannot wrap. With the default limit of
        // 8,388,608 bytes and 8,380,000 read, the last request is for up to 8,608 bytes; at zero
        // the shortened page counts as a success.
        const std::size_t room = request_.maxBytes - result_.body.size();
        if (room == 0) {
            Finish(true);
            return;
        }
        buffer_.resize(kPageReadSize);
        const ssize_t n = stream_->Read(buffer_.data(), std::min(room, buffer_.size()));
        if (n <= 0) {
            return;  // nothing more now; an error or the end follows as its own event
        }
        result_.body.append(buffer_.data(), static_cast<std::size_t>(n));
        idleTimer_->SetNextFireIn(request_.idleTimeout);
    }
}

void PageFetch::Restart() {
    stream_.reset();
    if (!Open()) {
        Finish(false);
    }
}

void PageFetch::Finish(bool ok) {
    if (!done_) {
        return;
    }
    if (stream_) {
        stream_->Close();
    }
    idleTimer_->Invalidate();
    result_.ok = ok;
    // `done_` is emptied before the call, so an event that comes during or after it finds nothing
    // left to finish. The explicit nullptr is needed because a moved-from std::function has an
    // unspecified value.
    Done done = std::move(done_);
    done_ = nullptr;
    done(std::move(result_));
}

std::optional<std::string> FetchWebPage(const Url& url, const WebPageOptions& options,
                                        WebPageInfo* info) {
    if (info) {
        *info = WebPageInfo{};
    }
    const auto target = net::ParseUrl(url.Text());
    if (!target) {
        return std::nullopt;
    }
    PageFetchRequest request;
    request.url = *target;
    request.referer = options.referer;
    // A user name without a password, or the reverse, is fetched without credentials.
    if (!target->user.empty() && !target->password.empty()) {
        request.credentials =
            net::Credentials{PercentDecode(target->user), PercentDecode(target->password)};
    }
    request.proxy = options.proxy;
    request.proxyChallenge = options.proxyChallenge;
    request.checkResponse = options.checkResponse;
    request.etags = options.etags;
    request.maxBytes = options.maxBytes;
    request.idleTimeout = options.idleTimeout;

    RunLoop loop;
    std::optional<PageFetchResult> outcome;
    auto fetch = PageFetch::Start(loop, std::move(request), [&outcome](PageFetchResult result) {
        outcome = std::move(result);
    });
    if (!fetch) {
        return std::nullopt;
    }
    bool cancelled = false;
    std::shared_ptr<RunLoopTimer> cancelWatch;
    if (const auto queue = options.cancelQueue) {
        cancelWatch = loop.AddTimer(Duration::zero(), kCancelPollInterval,
                                    [queue, &cancelled](RunLoopTimer&) {
                                        QueueMessage message;
                                        if (queue->Wait(message, Duration::zero()) == noErr) {
                                            queue->Notify(message.p1, message.p2, message.p3);
                                            cancelled = true;
                                        }
                                    });
    }
    while (!outcome && !cancelled) {
        loop.RunUntil([&] { return outcome.has_value() || cancelled; }, kNoLimit);
    }
    fetch.reset();
    if (cancelWatch) {
        cancelWatch->Invalidate();
    }
    // A page that arrived in the same turn as the cancel still counts, since the result is what is
    // tested.
    if (!outcome) {
        return std::nullopt;
    }
    // Filled in before `ok` is looked at, so that a refused page still reports its status and
    // address.
    if (info) {
        info->finalURL = outcome->finalURL;
        info->status = outcome->status;
        info->encoding = outcome->charset;
        info->error = outcome->error;
    }
    if (!outcome->ok) {
        return std::nullopt;
    }
    return std::move(outcome->body);
}

std::optional<std::string> FetchURL(const Url& url, std::optional<net::ProxyServer> proxy,
                                    WebPageInfo* info) {
    WebPageOptions options;
    options.proxy = std::move(proxy);
    return FetchWebPage(url, options, info);
}

std::string FetchFailureReason(const WebPageInfo& info) {
    if (info.error) {
        return net::ReadableStreamError(info.error);
    }
    if (info.status != 0) {
        return "the server answered " + std::to_string(info.status);
    }
    return "no answer came";
}

}  // namespace zl

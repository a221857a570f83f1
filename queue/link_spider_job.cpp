/*
 * Turns a window's request into a job, starts the worker for it and wraps the worker's reports in
 * events. MakeLinkSpiderJob copies the settings the worker will need, so that it can run without
 * reading them, and creates the source through which a run is stopped. StartLinkSpiderJob then
 * gives the job to a detached task that runs either the FTP lister or the spider. The Post
 * functions carry results the other way: each builds its own parameters and leaves the target, the
 * window and the queueing to PostLinkSpiderEvent.
 */
#include "queue/link_spider_job.h"

#include <algorithm>
#include <cstdlib>

#include "core/preferences.h"
#include "core/saved_passwords.h"
#include "platform/net/http_message.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"
#include "queue/ftp_lister.h"
#include "queue/link_extraction.h"
#include "queue/link_spider.h"

namespace zl {

namespace {

constexpr std::size_t kWorkerStackSize = 64 * 1024;

// A log-in field counts only when it is longer than one character.
std::optional<std::string> Meaningful(const std::string& text) {
    return text.size() > 1 ? std::optional(text) : std::nullopt;
}

// Splits at the last colon, so "proxy:8080" gives host "proxy" and port 8080. No proxy is used
// when the setting is off, the host is empty or the port lies outside 1 to 65535; a port without
// leading digits reads as 0 and is refused too.
std::optional<net::ProxyServer> ProxyFromSettings() {
    if (!gSettings.httpProxyServerUse) {
        return std::nullopt;
    }
    const std::string& address = gSettings.httpProxyServer;
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    const long port = std::strtol(address.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return net::ProxyServer{address.substr(0, colon), static_cast<std::uint16_t>(port)};
}

// Replaces both fields together; when nothing is saved, the job stays without a log-in.
void TakeSavedCredentials(LinkSpiderJob& job, const net::ConnectionUrl& url) {
    SavedPassword entry;
    if (FindSavedPassword(nullptr, SavedPasswordKey(url), &entry, nullptr, url.scheme) == noErr) {
        job.user = std::string(entry.User());
        job.password = std::string(entry.Password());
    }
}

}  // namespace

std::shared_ptr<LinkSpiderJob> MakeLinkSpiderJob(const LinkSpiderRequest& request) {
    auto job = std::make_shared<LinkSpiderJob>();
    job->user = Meaningful(request.user);
    job->password = Meaningful(request.password);
    if (const auto start = net::ParseUrl(request.url.Text())) {
        // One usable field in the request is enough to keep the saved log-in out, so typed and
        // saved parts are never mixed.
        if (!job->user && !job->password) {
            TakeSavedCredentials(*job, *start);
        }
        // Stays empty when the URL does not parse, and the spider then sends no log-in at all.
        job->credentialOrigin = net::ParseUrl(start->WithoutUserInfo());
    }
    job->url = request.url;
    job->referer = request.referer;
    // For example 0 gives 3, -2 gives 1 and 40 gives 16.
    job->connections =
        request.connections == 0 ? 3 : std::clamp<std::int32_t>(request.connections, 1, 16);
    if (!request.extensions.empty()) {
        job->extensions = request.extensions;
    }
    job->levels = std::max<std::int32_t>(request.levels, 0);
    job->window = request.window;
    job->followImages = request.followImages;
    job->followOtherHosts = request.followOtherHosts;
    job->folder = request.folder;
    job->target = MainEventTarget();
    job->anonymousPassword = gSettings.anonFtpPassword;
    job->httpProxy = ProxyFromSettings();
    // The job owns the source, so a strong pointer in its callback would form a cycle and neither
    // would be freed.
    std::weak_ptr<LinkSpiderJob> weak = job;
    job->cancelSource = RunLoopSource::Create([weak] {
        if (const auto running = weak.lock()) {
            running->stop = true;
        }
        // The spider adds the source to its own loop; stopping that loop ends the current wait,
        // after which the crawl sees the flag.
        RunLoop::Current().Stop();
    });
    return job;
}

OSStatus StartLinkSpiderJob(std::shared_ptr<LinkSpiderJob> job) {
    if (!job || !job->url) {
        return paramErr;
    }
    // Worked out before the lambda takes the job, since the pointer is empty after the move.
    const bool ftp = net::EqualsIgnoringCase(job->url->Scheme(), "ftp");
    return Task::StartDetached(ftp ? "ZLFTPLister" : "ZLLinkSpider", kWorkerStackSize,
                               [job = std::move(job), ftp] {
                                   if (ftp) {
                                       FTPListingThread(*job);
                                   } else {
                                       LinkSpiderTask(*job);
                                   }
                               });
}

void PostLinkSpiderEvent(const LinkSpiderJob& job, Event event) {
    // The job holds its target weakly; the lock gives null once the target is gone.
    event.SetPostTarget(job.target.lock());
    event.SetParameter(kLinkSpiderParamWindow, kTypeVoidPtr, job.window);
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

void PostLinksFound(const LinkSpiderJob& job, std::vector<std::string> links,
                    const std::string& pageURL, std::optional<LinkSizes> sizes) {
    Event event(kEventClassLinkSpider, kLinkSpiderEventLinksFound);
    // The list moves into a shared object, so it outlives the worker's page and needs no further
    // copy.
    event.SetParameter(kEventParamDirectObject, kTypeLinkSpiderObject,
                       std::shared_ptr<void>(std::make_shared<LinkList>(std::move(links))));
    if (sizes) {
        event.SetParameter(kLinkSpiderParamSizes, kTypeLinkSpiderObject,
                           std::shared_ptr<void>(std::make_shared<LinkSizes>(std::move(*sizes))));
    }
    event.SetParameter(kLinkSpiderParamConnections, kTypeSInt32, job.connections);
    event.SetParameter(kLinkSpiderParamPageURL, kTypeLinkSpiderObject, pageURL);
    if (job.folder) {
        event.SetParameter(kLinkSpiderParamFolder, kTypeLinkSpiderFolder, job.folder->Serialize());
    }
    PostLinkSpiderEvent(job, std::move(event));
}

void PostLinkSpiderFinished(LinkSpiderJob& job, std::int32_t result) {
    // Cleared before the post, because the worker must not touch the job once the event is queued;
    // this also drops the log-in as soon as the run ends.
    job.extensions.reset();
    job.user.reset();
    job.password.reset();
    Event event(kEventClassLinkSpider, kLinkSpiderEventFinished);
    event.SetParameter(kLinkSpiderParamResult, kTypeSInt32, result);
    PostLinkSpiderEvent(job, std::move(event));
}

}  // namespace zl

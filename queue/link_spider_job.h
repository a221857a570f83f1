#pragma once

// One run of the link grabber: the job record that the add-files window fills and the link
// spider or the FTP lister works on, and the 'SEX_' events through which they report.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/link_spider_events.h"
#include "platform/files/file_ref.h"
#include "platform/net/socket.h"
#include "platform/net/url.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/event.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/run_loop.h"
#include "queue/link_extraction.h"

namespace zl {

// Injectable limits of one run.
struct LinkSpiderTimings {
    // A page or listing that sends nothing for this long has failed.
    Duration idleTimeout = std::chrono::seconds(60);
    // Times a page is started again after a stream error before it counts as failed.
    int pageRestarts = 2;
    // Bytes of a page read at most; the rest is not looked at.
    std::size_t maxPageBytes = std::size_t{8} << 20;
    // Pages and results the crawl's tables hold at most (CrawlTables::limit).
    std::size_t maxTableEntries = kCrawlTableLimit;
};

// What the add-files window asks for.
struct LinkSpiderRequest {
    Url url;
    std::optional<std::string> referer;
    std::vector<std::string> extensions;  // lower case, without dots; empty: every link
    bool followImages = false;
    std::optional<FileRef> folder;
    std::int32_t connections = 0;
    std::int32_t levels = 1;
    std::shared_ptr<void> window;
    std::string user;
    std::string password;
    bool followOtherHosts = false;
};

struct LinkSpiderJob {
    std::optional<Url> url;              // taken over by the worker at its start
    std::optional<std::string> referer;  // likewise
    std::optional<std::vector<std::string>> extensions;
    std::int32_t connections = 3;
    std::shared_ptr<void> window;
    bool followImages = false;
    bool followOtherHosts = false;
    std::optional<FileRef> folder;
    std::weak_ptr<EventTarget> target;
    std::int32_t levels = 0;
    // The log-in of the site, sent only to `credentialOrigin`: the start URL's scheme, host and
    // port, without its user information.
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<net::ConnectionUrl> credentialOrigin;
    // Read on the main thread when the job is made, so the worker touches no settings.
    std::string anonymousPassword;
    std::optional<net::ProxyServer> httpProxy;
    LinkSpiderTimings timings;

    // The worker's own.
    std::int32_t inFlight = 0;
    std::atomic<bool> stop{false};
    std::optional<net::ConnectionUrl> startDirectory;
    bool noneFound = true;
    // Signalled by the window's Stop; ends the run after the current pass of its loop.
    std::shared_ptr<RunLoopSource> cancelSource;
};

// A job as the window's request describes it, with the clamps: 1 to 16 connections (0 means
// 3), levels from 0, credentials only when longer than one character and else the saved ones
// of the URL's host, no extension list when it is empty. Main thread.
std::shared_ptr<LinkSpiderJob> MakeLinkSpiderJob(const LinkSpiderRequest& request);

// Starts the FTP lister for an "ftp" URL, else the link spider, on a task of its own.
OSStatus StartLinkSpiderJob(std::shared_ptr<LinkSpiderJob> job);

// Posts a 'SEX_' event of the job to the main queue.
void PostLinkSpiderEvent(const LinkSpiderJob& job, Event event);
// 'SEX_' kind 2 for one page or folder.
void PostLinksFound(const LinkSpiderJob& job, std::vector<std::string> links,
                    const std::string& pageURL, std::optional<LinkSizes> sizes);
// 'SEX_' kind 1; the worker no longer touches the job after it.
void PostLinkSpiderFinished(LinkSpiderJob& job, std::int32_t result);

}  // namespace zl

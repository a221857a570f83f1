/*
 * Crawls a site level by level and posts the links of each page it has read. LinkSpiderTask puts
 * the start URL into the current table and runs one level after another. Within a level, RunLevel
 * takes a URL out of that table, StartPage begins its fetch, and PageFinished passes the body to
 * ExtractLinks and posts what comes back. Between levels the next table becomes the current one.
 * The fetch's callback sets pageDone_ to let the waiting RunLevel go on, and the crawl loops also
 * end once the job's stop flag is set.
 */
#include "queue/link_spider.h"

#include "core/saved_passwords.h"
#include "core/toolbox_helpers.h"
#include "queue/link_extraction.h"
#include "queue/web_page_fetch.h"

namespace zl {

namespace {

// Long enough to count as no limit; RunLevel waits in a loop, so running out of it would only
// start the wait again.
constexpr Duration kNoLimit = std::chrono::hours(24);

// Copies the name and password into strings because the entry lives only for this call; any result
// but noErr means no credentials.
std::optional<net::Credentials> SavedPasswordFor(std::string_view hostAndPort,
                                                 std::string_view scheme) {
    SavedPassword entry;
    if (FindSavedPassword(nullptr, hostAndPort, &entry, nullptr, scheme) != noErr) {
        return std::nullopt;
    }
    return net::Credentials{std::string(entry.User()), std::string(entry.Password())};
}

bool IsSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// One crawl: its tables and the one page it fetches at a time.
class Spider {
  public:
    Spider(LinkSpiderJob& job, RunLoop& loop) : job_(job), loop_(loop) {
        rules_.extensions = job.extensions;
        rules_.followImages = job.followImages;
        rules_.followOtherHosts = job.followOtherHosts;
        rules_.user = job.user;
        rules_.password = job.password;
        rules_.credentialOrigin = job.credentialOrigin;
        rules_.savedPassword = SavedPasswordFor;
        tables.limit = job.timings.maxTableEntries;
    }

    // Fetches the pages of the current level one after another; pages found meanwhile go
    // into the current or the next level.
    void RunLevel(int level) {
        while (!tables.current.empty() && !job_.stop) {
            // Extracting takes the URL off the table but keeps key and referer alive in the node,
            // so StartPage can use both by reference.
            auto entry = tables.current.extract(tables.current.begin());
            if (!StartPage(entry.key(), entry.mapped(), level)) {
                continue;
            }
            job_.inFlight = 1;
            // RunUntil can return before the page is done, for instance when the cancel source
            // stops the loop, so both conditions are tested again. After a stop the fetch is
            // released unfinished.
            while (!pageDone_ && !job_.stop) {
                loop_.RunUntil([this] { return pageDone_ || job_.stop; }, kNoLimit);
            }
            fetch_.reset();
            job_.inFlight = 0;
        }
    }

    // Status of the page that finished most recently, 0 until one has.
    int LastStatus() const { return lastStatus_; }

    CrawlTables tables;

  private:
    bool StartPage(const std::string& url, const std::string& referer, int level) {
        // Recorded before parsing, so even a URL that does not parse counts as visited.
        tables.visited[url] = level;
        const auto target = net::ParseUrl(url);
        if (!target) {
            return false;
        }
        PageFetchRequest request;
        request.url = *target;
        // A job without a referer arrives here as an empty string; texts of up to two characters
        // are not sent.
        if (referer.size() > 2) {
            request.referer = referer;
        }
        // The log-in needs both parts and goes only to the job's own origin, so links to other
        // hosts do not receive it.
        if (job_.user && job_.password && job_.credentialOrigin &&
            net::SameOrigin(*target, *job_.credentialOrigin)) {
            request.credentials = net::Credentials{*job_.user, *job_.password};
        }
        request.proxy = job_.httpProxy;
        request.checkResponse = true;
        request.requireSuccess = true;
        request.etags = &tables.etags;
        request.maxBytes = job_.timings.maxPageBytes;
        request.maxRestarts = job_.timings.pageRestarts;
        request.idleTimeout = job_.timings.idleTimeout;
        // Cleared before Start, so that a result delivered during that call would not be
        // overwritten.
        pageDone_ = false;
        fetch_ =
            PageFetch::Start(loop_, std::move(request), [this, url, level](PageFetchResult result) {
                PageFinished(url, level, std::move(result));
            });
        return fetch_ != nullptr;
    }

    void PageFinished(const std::string& url, int level, PageFetchResult result) {
        pageDone_ = true;
        lastStatus_ = result.status;
        std::string pageURL = url;
        if (result.finalURL) {
            pageURL = *result.finalURL;
            // After a redirect the final address counts as visited too; emplace keeps the level of
            // one already recorded.
            tables.visited.emplace(pageURL, level);
        }
        const auto page = net::ParseUrl(pageURL);
        if (!page) {
            return;
        }
        // Taken from the address after redirects and before the success check; while no directory
        // is set, no links are extracted.
        if (level == 0) {
            job_.startDirectory = DirectoryOf(*page);
        }
        if (!result.ok || !job_.startDirectory) {
            return;
        }
        const PageContext context{DirectoryOf(*page), *job_.startDirectory, pageURL, level,
                                  result.charset};
        std::vector<std::string> links = ExtractLinks(result.body, rules_, context, tables);
        if (!links.empty()) {
            job_.noneFound = false;
        }
        // Posted even when the list is empty; only a page with links clears noneFound.
        PostLinksFound(job_, std::move(links), pageURL, std::nullopt);
    }

    LinkSpiderJob& job_;
    RunLoop& loop_;
    LinkRules rules_;
    // Declared after the tables and so destroyed before them, because its request points to
    // tables.etags.
    std::unique_ptr<PageFetch> fetch_;
    bool pageDone_ = false;
    int lastStatus_ = 0;
};

// One line in the application log when the crawl's tables reached their limit.
void LogTableLimit(const CrawlTables& tables, const std::string& start) {
    if (tables.pagesNotFollowed == 0 && tables.resultsForgotten == 0) {
        return;
    }
    PostLogMessage("The link grabber reached its limit of " + std::to_string(tables.limit) +
                   " pages and results on " + start + ": " +
                   std::to_string(tables.pagesNotFollowed) + " pages were not followed and " +
                   std::to_string(tables.resultsForgotten) + " older results forgotten\r");
}

}  // namespace

void LinkSpiderTask(LinkSpiderJob& job) {
    RunLoop& loop = RunLoop::Current();
    Spider spider(job, loop);
    std::string start;
    if (job.url) {
        // A URL that does not parse leaves the table empty: no level runs and the status stays 0.
        if (const auto url = net::ParseUrl(job.url->Text())) {
            start = url->WithoutUserInfo();
            spider.tables.current.emplace(start, job.referer.value_or(""));
        }
    }
    job.url.reset();
    job.referer.reset();
    job.inFlight = 0;
    job.noneFound = true;
    if (job.cancelSource) {
        loop.AddSource(job.cancelSource);
    }
    int startStatus = 0;
    for (int level = 0; level < job.levels && !spider.tables.current.empty() && !job.stop;
         ++level) {
        spider.RunLevel(level);
        // Only level 0 can end the crawl by its status: a 404 there is reported as 404, while
        // later failures just yield no links.
        if (level == 0) {
            startStatus = spider.LastStatus();
            if (!IsSuccessStatus(startStatus)) {
                break;
            }
        }
        // After a stop the current table may still hold pages; the swap moves them to next and the
        // clear drops them.
        std::swap(spider.tables.current, spider.tables.next);
        spider.tables.next.clear();
    }
    if (job.cancelSource) {
        job.cancelSource->Invalidate();
    }
    job.startDirectory.reset();
    LogTableLimit(spider.tables, start);
    // Without links, 200 or 0 becomes kLinkSpiderNothingFound, but 404 or 204 is reported as it
    // is.
    const bool nothing = job.noneFound && (startStatus == 200 || startStatus == 0);
    PostLinkSpiderFinished(job, nothing ? kLinkSpiderNothingFound : startStatus);
}

}  // namespace zl

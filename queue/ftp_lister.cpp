/*
 * Walks an FTP folder tree level by level and posts the links of wanted files, one folder at a
 * time over a single run loop. FTPListingThread puts the start folder into the current table;
 * Lister streams each listing into an FTPListingCollector, which fills results and puts subfolders
 * into the next table. After a level the two tables are swapped. The visited and found tables last
 * for the whole run, so folders are not queued again and a link is posted once. Only a failure of
 * the first listing decides the final status.
 */
#include "queue/ftp_lister.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/string_url_helpers.h"
#include "platform/net/ftp_stream.h"
#include "platform/runtime/result_codes.h"

namespace zl {

namespace {

constexpr std::size_t kListingReadSize = 0x6000;
// Only the length of one wait: RunLevel waits again when it runs out, so it does not end a
// listing. The idle timer does that.
constexpr Duration kNoLimit = std::chrono::hours(24);

// Slash, percent, question mark and hash are absent, so a name holding them is escaped and cannot
// alter the structure of the URL. Bytes from 0x80 up are escaped too.
bool IsSegmentCharacter(unsigned char c) {
    constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// The reply code of a listing that failed, or the status that stands for its failure.
std::int32_t ResultForError(const net::StreamError& error) {
    // A positive FTP reply is passed on unchanged, so 550 stays 550.
    if (error.domain == net::ErrorDomain::kFTP && error.code > 0) {
        return error.code;
    }
    if (error.domain == net::ErrorDomain::kPOSIX) {
        return OSStatusFromErrno(error.code);
    }
    return ioErr;
}

// One listing run: the folder it lists at a time, on the task's loop.
class Lister {
  public:
    Lister(LinkSpiderJob& job, RunLoop& loop) : job_(job), loop_(loop) {
        // Both parts are needed; a user name without a password still logs in as anonymous.
        if (job.user && job.password) {
            credentials_ = net::Credentials{*job.user, *job.password};
        } else {
            credentials_ = net::Credentials{"anonymous", job.anonymousPassword};
        }
    }

    void RunLevel() {
        while (!tables.current.empty() && !job_.stop) {
            std::string url = std::move(tables.current.extract(tables.current.begin()).value());
            if (!StartListing(std::move(url))) {
                // The stream is null when the URL could not be parsed, since the previous round
                // reset it. An empty error then stands in for the stream's own.
                NoteFailure(stream_ ? stream_->Error() : net::StreamError{});
                stream_.reset();
                continue;
            }
            job_.inFlight = 1;
            while (!listingDone_ && !job_.stop) {
                loop_.RunUntil([this] { return listingDone_ || job_.stop; }, kNoLimit);
            }
            // The stream goes first because its events use the timer and the collector. After a
            // stop, Finish may not have run, and the links gathered from that folder are then not
            // posted.
            stream_.reset();
            idleTimer_.reset();
            collector_.reset();
            job_.inFlight = 0;
        }
    }

    FTPListingTables tables;
    // The failure of the first listing, the start folder's.
    std::optional<std::int32_t> startFailure;

  private:
    bool StartListing(std::string url) {
        // Entered before listing, so that the folder cannot be queued again and NoteFailure can
        // tell the first listing by a table size of 1.
        tables.visited.insert(url);
        listingDone_ = false;
        lastError_ = {};
        // Parsed before the next line moves the string into the collector.
        const auto target = net::ParseUrl(url);
        collector_ = std::make_unique<FTPListingCollector>(job_, std::move(url), tables);
        if (!target) {
            return false;
        }
        net::FtpStreamOptions options;
        options.credentials = credentials_;
        options.persistentConnection = true;  // folder after folder on the same server
        stream_ = std::make_unique<net::FtpStream>(*target, options);
        stream_->SetClient([this](net::FtpStream&, net::StreamEvent event) { OnEvent(event); });
        if (!stream_->Open(loop_)) {
            return false;
        }
        idleTimer_ =
            loop_.AddTimer(job_.timings.idleTimeout, Duration::zero(), [this](RunLoopTimer&) {
                lastError_ = net::PosixError(ETIMEDOUT);
                Finish();
            });
        return true;
    }

    void OnEvent(net::StreamEvent event) {
        switch (event) {
            case net::StreamEvent::kOpenCompleted:
                return;
            case net::StreamEvent::kHasBytesAvailable:
                ReadBytes();
                return;
            case net::StreamEvent::kEndEncountered:
                // Reads what is still waiting, then feeds an empty end so that a last line without
                // a line break can be parsed. ReadBytes may already have finished the listing,
                // hence the test.
                ReadBytes();
                if (!listingDone_) {
                    collector_->Feed({}, true);
                    Finish();
                }
                return;
            case net::StreamEvent::kErrorOccurred:
                lastError_ = stream_->Error();
                Finish();
                return;
        }
    }

    void ReadBytes() {
        char buffer[kListingReadSize];
        while (!listingDone_) {
            const ssize_t n = stream_->Read(buffer, sizeof buffer);
            if (n <= 0) {
                return;  // nothing more now; an error or the end follows as its own event
            }
            // The limit covers silence, not the whole listing: each block of data starts it
            // afresh.
            idleTimer_->SetNextFireIn(job_.timings.idleTimeout);
            // Unreadable data ends the listing without setting lastError_, so the entries before
            // it are posted and no failure is noted.
            if (!collector_->Feed(std::string_view(buffer, static_cast<std::size_t>(n)), false)) {
                Finish();
            }
        }
    }

    void NoteFailure(const net::StreamError& error) {
        if (tables.visited.size() == 1 && !startFailure) {
            startFailure = ResultForError(error);
        }
    }

    // Every listing reports, whether it ended, failed or could not be read on.
    void Finish() {
        // The timer, an error and the end of data can all lead here; only the first call closes
        // the stream and posts.
        if (listingDone_) {
            return;
        }
        listingDone_ = true;
        stream_->Close();
        idleTimer_->Invalidate();
        if (lastError_) {
            NoteFailure(lastError_);
        }
        PostLinksFound(job_, collector_->Results(), collector_->DirectoryURL(),
                       collector_->Sizes());
    }

    LinkSpiderJob& job_;
    RunLoop& loop_;
    net::Credentials credentials_;
    std::unique_ptr<FTPListingCollector> collector_;
    std::unique_ptr<net::FtpStream> stream_;
    std::shared_ptr<RunLoopTimer> idleTimer_;
    net::StreamError lastError_;
    bool listingDone_ = false;
};

}  // namespace

// The directory URL must end in a slash, because entry names are appended to it directly.
FTPListingCollector::FTPListingCollector(const LinkSpiderJob& job, std::string directoryURL,
                                         FTPListingTables& tables)
    : job_(job), directoryURL_(std::move(directoryURL)), tables_(tables) {}

bool FTPListingCollector::Feed(std::string_view bytes, bool endOfData) {
    unparsed_.append(bytes);
    const auto now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::size_t offset = 0;
    bool readable = true;
    while (offset < unparsed_.size()) {
        const net::FtpListingParse line =
            net::ParseFtpListing(std::string_view(unparsed_).substr(offset), endOfData, now);
        if (line.error) {
            readable = false;
            break;
        }
        // Nothing consumed means the line is not complete yet. If 100 bytes hold two lines of 40,
        // the last 20 stay in unparsed_ for the next call.
        if (line.consumed == 0) {
            break;
        }
        offset += line.consumed;
        if (line.entry) {
            Take(*line.entry);
        }
    }
    unparsed_.erase(0, offset);
    return readable;
}

void FTPListingCollector::Take(const net::FtpListingEntry& entry) {
    if (entry.type == net::FtpEntryType::kDirectory) {
        // Skips "." and ".." along with other dot folders. The name must not be empty here.
        if (entry.name.front() == '.') {
            return;
        }
        std::string url = FTPEntryURL(directoryURL_, entry.name, true);
        if (!tables_.current.contains(url) && !tables_.visited.contains(url)) {
            tables_.next.insert(std::move(url));
        }
        return;
    }
    if (entry.type != net::FtpEntryType::kFile || !IsWanted(entry.name)) {
        return;
    }
    const std::string url = FTPEntryURL(directoryURL_, entry.name, false);
    // Links carry the user name and password when the job has both, while the folder URLs in the
    // tables do not.
    const std::optional<std::string> result =
        job_.user && job_.password ? CopyURLWithCredentials(url, *job_.user, *job_.password)
                                   : std::optional(url);
    if (!result || !tables_.found.insert(*result).second) {
        return;
    }
    results_.push_back(*result);
    // A size of zero gets no entry in the size table, though the link itself is kept.
    if (entry.size > 0) {
        sizes_[*result] = entry.size;
    }
}

bool FTPListingCollector::IsWanted(std::string_view name) const {
    if (!job_.extensions) {
        return true;
    }
    const auto& wanted = *job_.extensions;
    if (std::find(wanted.begin(), wanted.end(), "*") != wanted.end()) {
        return true;
    }
    // Only the part after the last dot counts, and case matters: "a.tar.gz" matches "gz" but not
    // "tar.gz", "A.ZIP" does not match "zip", and a name without a dot matches nothing.
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos &&
           std::find(wanted.begin(), wanted.end(), name.substr(dot + 1)) != wanted.end();
}

std::string FTPEntryURL(const std::string& directoryURL, std::string_view name, bool isFolder) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = directoryURL;
    for (const char c : name) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex. As
        // unsigned, 0x20 gives %20 and 0xC3 gives %C3.
        const auto byte = static_cast<unsigned char>(c);
        if (IsSegmentCharacter(byte)) {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        }
    }
    if (isFolder) {
        url += '/';
    }
    return url;
}

void FTPListingThread(LinkSpiderJob& job) {
    RunLoop& loop = RunLoop::Current();
    Lister lister(job, loop);
    if (job.url) {
        if (const auto start = net::ParseUrl(job.url->Text())) {
            // The login travels in the stream options, so it is taken out of the URL that serves
            // as the key in the tables.
            std::string folder = start->WithoutUserInfo();
            if (!folder.ends_with('/')) {
                folder += '/';
            }
            lister.tables.current.insert(std::move(folder));
        }
    }
    job.url.reset();
    job.referer.reset();
    job.inFlight = 0;
    if (job.cancelSource) {
        loop.AddSource(job.cancelSource);
    }
    // One level lists the start folder alone, two add its direct subfolders, and zero lists
    // nothing.
    for (int level = 0; level < job.levels && !lister.tables.current.empty() && !job.stop;
         ++level) {
        lister.RunLevel();
        // A completed level leaves current empty, so the swap brings in the folders just found.
        // After a stop, the clear drops what was left over.
        std::swap(lister.tables.current, lister.tables.next);
        lister.tables.next.clear();
    }
    if (job.cancelSource) {
        job.cancelSource->Invalidate();
    }
    PostLinkSpiderFinished(job, lister.startFailure.value_or(0));
}

}  // namespace zl

#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ftp_listing.h"
#include "queue/link_spider_job.h"

namespace zl {

// The folders and files of one listing run, as URLs without user information (results carry
// the job's log-in).
struct FTPListingTables {
    std::set<std::string> current;
    std::set<std::string> next;
    std::set<std::string> visited;
    std::set<std::string> found;
};

// Reads the listing of one folder as its bytes arrive: folders not beginning with "." go to
// the next level, wanted files become results with their sizes (a size of 0 is left out).
// Extensions compare with their case; "*" takes every file.
class FTPListingCollector {
  public:
    FTPListingCollector(const LinkSpiderJob& job, std::string directoryURL,
                        FTPListingTables& tables);

    // Takes the next bytes (with `endOfData` also a last line without a line end); false when
    // the listing cannot be read on.
    bool Feed(std::string_view bytes, bool endOfData);
    const std::string& DirectoryURL() const { return directoryURL_; }
    const std::vector<std::string>& Results() const { return results_; }
    const LinkSizes& Sizes() const { return sizes_; }
    // Bytes of a line not yet complete.
    const std::string& Unparsed() const { return unparsed_; }

  private:
    void Take(const net::FtpListingEntry& entry);
    bool IsWanted(std::string_view name) const;

    const LinkSpiderJob& job_;
    std::string directoryURL_;
    FTPListingTables& tables_;
    std::string unparsed_;
    std::vector<std::string> results_;
    LinkSizes sizes_;
};

// The FTP lister's task body: lists the start folder and, level by level, its folders whose
// names do not begin with ".", and reports each listing's wanted files with their sizes as
// 'SEX_' events. The result ('Resu') is 0, or the failure of the start folder's listing (the
// server's reply code) when that could not be listed.
void FTPListingThread(LinkSpiderJob& job);

// The URL of an entry of the folder `directoryURL` (which ends with "/"): its name escaped as
// one path segment, with "/" after a folder.
std::string FTPEntryURL(const std::string& directoryURL, std::string_view name, bool isFolder);

}  // namespace zl

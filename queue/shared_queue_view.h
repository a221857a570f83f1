#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zl {

// What the connections of the sharing and transfer servers may read of the queue. The main
// thread owns the elements and folders and changes them without a lock, so no other thread
// reads them: the main thread copies what peers see into a view and hands it over under the
// view's own lock, and the connections read only the view.
struct SharedQueueItem {
    std::uint32_t uid = 0;
    std::string name;
    std::string urls;  // the mirror URLs without user names and passwords, joined with "\r"
    std::optional<std::string> referer;
    std::int32_t downloadCount = 0;
    std::int64_t fileSize = 0;
    std::uint32_t flags = 0;  // ElementFlags::ToBits
    std::optional<std::filesystem::path> completeURL;
    double startDate = 0;  // absolute time
    double endDate = 0;
};

struct SharedQueueFolder {
    std::uint32_t uid = 0;
    std::string name;
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> itemUIDs;  // sorted; empty for a folder without items
};

struct SharedQueueView {
    std::vector<SharedQueueFolder> folders;          // by UID
    std::map<std::uint32_t, SharedQueueItem> items;  // every element, by UID
};

// Main thread: copies the queue into a new view now.
void PublishQueueView();
// Any thread: the same on the main loop once the event being handled is done; changes made
// meanwhile join it.
void PublishQueueViewSoon();
// Any thread: the view last published; on the main thread, one made now.
std::shared_ptr<const SharedQueueView> CurrentQueueView();

}  // namespace zl

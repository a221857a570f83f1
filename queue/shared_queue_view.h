#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "queue/download_element.h"

namespace zl {

// What the connections of the sharing and transfer servers may read of the queue. The main
// thread owns the elements and folders and changes them without a lock, so no other thread
// reads them: the main thread copies what peers see into a view and hands it over under the
// view's own lock, and the connections read only the view.
struct SharedQueueItem {
    std::uint32_t uid = 0;
    std::string name;  // a finished download's: the name its file has now
    std::string urls;  // the mirror URLs without user names and passwords, joined with "\r"
    std::optional<std::string> referer;
    std::int32_t downloadCount = 0;
    std::int64_t fileSize = 0;
    std::uint32_t flags = 0;  // ElementFlags::ToBits
    std::optional<std::filesystem::path> completeURL;
    // Where a finished download's file was last seen while it is not found.
    std::optional<std::filesystem::path> lostPath;
    FinishedFileProof proof;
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

// Any thread: the view no longer says where a finished download's file is. Either no file at
// its path is proved to be it (renamed, moved, removed or replaced since), or one proved to be
// a lost file is back at its old path. The rule of ResolveItemAlias: links are not followed.
bool FileNeedsFindingAgain(const SharedQueueItem& item);

// Main thread: what peers see of the queue changed. Nothing is copied here: the view is made
// when a connection next reads it, once for all the changes made until then.
void MarkQueueViewChanged();
// Main thread: copies the queue into a new view now.
void PublishQueueView();
// Any thread: the view as of every change the main loop has handled. A connection that finds
// it out of date has the main loop make it and waits for that (a bounded time, then it takes
// the view last made); on the main thread, one made now.
std::shared_ptr<const SharedQueueView> CurrentQueueView();
// Main thread, at quit, before it waits for the connections to end: from now on they take
// the view last made at once instead of waiting for a main loop that no longer answers.
void StopAnsweringQueueViewAsks();
// Any thread: has the main thread find the files of these finished downloads again, as the
// windows do (followed when renamed, forgotten when gone), and returns the view after that.
std::shared_ptr<const SharedQueueView> QueueViewFindingFilesAgain(std::vector<std::uint32_t> uids);

}  // namespace zl

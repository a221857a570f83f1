/*
 * Answers what a sharing session asks about accounts, folders, downloads and received files. The
 * class has no fields of its own: folders and items come from a shared view of the queue, which a
 * call holds by shared pointer while it builds its rows, and accounts come from the users table,
 * read inside its With call. WithItems first has missing files looked for again, then builds
 * folders and items from the one view that results, so that the two agree.
 */
#include "app/sharing_session_tables.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/containers.h"
#include "core/preferences.h"
#include "core/toolbox_helpers.h"
#include "platform/desktop/computer_name.h"
#include "queue/shared_queue_view.h"
#include "sharing/received_file_store.h"
#include "sharing/received_files.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"

namespace zl {

namespace {

// 97 years of 365 days plus 25 leap days make 35430 days of 86400 seconds.
constexpr double kSecondsFrom1904To2001 = 3061152000.0;

// Without an array under the key the list is empty, so the account gains no folder from it. A
// value that is not an integer becomes 0 instead of being dropped.
std::vector<std::uint32_t> FolderUIDList(const Dictionary& record, std::string_view key) {
    std::vector<std::uint32_t> uids;
    if (const Array* values = FindArray(record, key)) {
        for (const Value& value : *values) {
            uids.push_back(static_cast<std::uint32_t>(value.AsInteger().value_or(0)));
        }
    }
    return uids;
}

// Folders as the protocol lists them; a user folder's items by UID.
std::vector<SharedFolderRow> FolderRows(const SharedQueueView& view) {
    std::vector<SharedFolderRow> rows;
    rows.reserve(view.folders.size());
    for (const SharedQueueFolder& folder : view.folders) {
        rows.push_back({folder.uid, folder.name, folder.flags, folder.itemUIDs});
    }
    return rows;
}

// "a\rb\r" gives "a" and "b": a last CR adds no empty part, because the loop ends once start
// reaches the size. Two CRs in a row do give an empty part between them, and an empty string gives
// no parts. When no CR is left, min turns npos into the size, so the rest becomes the last part.
std::vector<std::string> SplitAtCR(const std::string& joined) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < joined.size()) {
        const std::size_t end = std::min(joined.find('\r', start), joined.size());
        parts.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

SharedItemRow ItemRow(const SharedQueueItem& item) {
    SharedItemRow row;
    row.uid = item.uid;
    row.name = item.name;
    row.urls = SplitAtCR(item.urls);
    row.referer = item.referer;
    row.downloadCount = item.downloadCount;
    row.size = item.fileSize;
    // The row carries 16 bits of flags; any higher ones are cut off here.
    row.flags = static_cast<std::uint16_t>(item.flags);
    // A download counts as finished exactly when the view has a path for its file.
    row.completed = item.completeURL.has_value();
    row.startDate = SecondsSince1904(item.startDate);
    row.endDate = SecondsSince1904(item.endDate);
    return row;
}

// The view with the finished downloads of the user folders `account` may list found again by
// the main thread when their files are no longer where it says: renamed ones are listed under
// their new names, lost ones as not finished, and ones back at their old paths as finished.
std::shared_ptr<const SharedQueueView> ViewWithListedFilesFound(const SessionAccount& account) {
    std::shared_ptr<const SharedQueueView> view = CurrentQueueView();
    std::vector<std::uint32_t> moved;
    std::set<std::uint32_t> looked;  // an item in several folders is looked for once
    for (const SharedQueueFolder& folder : view->folders) {
        // Folders the account may not see are passed over, so a peer cannot set off a search for
        // downloads it could not list anyway.
        if (!IsUserFolder(folder.uid) || !FolderIsVisible(folder.uid, account)) {
            continue;
        }
        for (const std::uint32_t uid : folder.itemUIDs) {
            const auto found = view->items.find(uid);
            // The order of the tests matters: a UID without an item in the view is skipped first,
            // then insert lets each UID through once, so the file check is not repeated for an
            // item in several folders.
            if (found != view->items.end() && looked.insert(uid).second &&
                FileNeedsFindingAgain(found->second)) {
                moved.push_back(uid);
            }
        }
    }
    // With nothing to look for, the view at hand is returned and the main thread is not asked.
    return moved.empty() ? view : QueueViewFindingFilesAgain(std::move(moved));
}

}  // namespace

// An absolute time of 0 gives 3061152000. NaN, infinities and times at or before the start of 1904
// give 0, and later times stop at the largest 32-bit value, reached in 2040; converting a double
// beyond that range would be undefined behaviour.
std::uint32_t SecondsSince1904(double absoluteTime) {
    const double seconds = absoluteTime + kSecondsFrom1904To2001;
    if (!std::isfinite(seconds) || seconds <= 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min(seconds, 4294967295.0));
}

bool SharingSessionTables::GuestEnabled() {
    return gSharingServerSettings.load().guestEnabled;
}

std::optional<SessionAccount> SharingSessionTables::FindAccount(std::string_view name) {
    // Must come before the lookup, which refuses a record that still has no "auth".
    RereadUnreadUserPassword(name);
    const SharingServerSettings settings = gSharingServerSettings.load();
    return gSharingUsers.With([&](const Dictionary& users) -> std::optional<SessionAccount> {
        const auto found = users.find(name);
        const Dictionary* record = found == users.end() ? nullptr : found->second.AsDictionary();
        // A record whose password the keychain still cannot give lets nobody in.
        const Bytes* auth = record ? FindData(*record, "auth") : nullptr;
        if (!auth) {
            return std::nullopt;
        }
        // The account is a copy, so it stays usable after With has returned, but later changes to
        // the user do not reach it. Uploading needs both the user's own flag, where a missing one
        // counts as no, and the server-wide setting.
        return SessionAccount{
            std::string(name), DecodePassword(*auth, name), FolderUIDList(*record, "access"),
            FolderUIDList(*record, "dlAccess"),
            FindBoolean(*record, "canUpload").value_or(false) && settings.allowUploads};
    });
}

std::optional<std::string> SharingSessionTables::ComputerName() {
    return zl::ComputerName();
}

void SharingSessionTables::WithFolders(const FoldersBuilder& build) {
    const bool shareFiles = gSharingServerSettings.load().shareFiles;
    // The current view is taken as it is: unlike WithItems, this does not have missing files
    // looked for again.
    build(FolderRows(*CurrentQueueView()), shareFiles);
}

void SharingSessionTables::WithItems(const SessionAccount& account, const ItemsBuilder& build) {
    const std::shared_ptr<const SharedQueueView> view = ViewWithListedFilesFound(account);
    // The lookup refers to the local view, so build has to finish with it before returning and
    // must not keep it.
    const ItemDirectory items = [&](std::uint32_t uid) -> std::optional<SharedItemRow> {
        const auto found = view->items.find(uid);
        if (found == view->items.end()) {
            return std::nullopt;
        }
        return ItemRow(found->second);
    };
    build(FolderRows(*view), items);
}

std::vector<ReceivedFileRow> SharingSessionTables::ReceivedFiles() {
    return CopyReceivedFileRows();
}

std::optional<std::string> SharingSessionTables::IncomingFolder() {
    return CanonicalIncomingFolder();
}

void SharingSessionTables::PostLogMessage(std::string line) {
    zl::PostLogMessage(line);
}

}  // namespace zl

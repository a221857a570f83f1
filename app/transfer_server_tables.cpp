/*
 * Gives transfer connections their settings, accounts and files. TakeSettings copies the
 * preferences under the mutex and Settings hands out copies under the same mutex, so a connection
 * need not read the preferences the main thread works with. A request for a download goes through
 * the queue's view: the UID is resolved, the account's rights are checked, a moved file is looked
 * for again, and the result is either a file to serve or an HTTP status. Accounts use the sharing
 * sessions' lookup, with a quota added.
 */
#include "app/transfer_server_tables.h"

#include <algorithm>

#include "app/sharing_session_tables.h"
#include "core/preferences.h"
#include "core/toolbox_helpers.h"
#include "queue/shared_queue_view.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

// Either refusal is 0 and path is set, or refusal is the HTTP status to answer with and path is
// empty.
struct SharedItemFile {
    std::optional<std::filesystem::path> path;
    std::string name;
    int refusal = 0;
    FinishedFileProof proof;
};

// Read from the queue's view for peers, never from the elements the main thread changes.
SharedItemFile FindItemFile(std::uint32_t uid, const SessionAccount& account) {
    std::shared_ptr<const SharedQueueView> view = CurrentQueueView();
    auto found = view->items.find(uid);
    if (found == view->items.end()) {
        return SharedItemFile{std::nullopt, {}, 404, {}};
    }
    // Rights first: only a peer that may fetch the item has the main thread look for its file.
    const bool granted = std::any_of(
        view->folders.begin(), view->folders.end(), [&](const SharedQueueFolder& folder) {
            // The binary search needs itemUIDs in ascending order; the account's list may be in
            // any order. One folder is enough: with item 12 in folders 3 and 5 and dlAccess
            // holding just 5, the item is granted through folder 5.
            return std::binary_search(folder.itemUIDs.begin(), folder.itemUIDs.end(), uid) &&
                   std::find(account.dlAccess.begin(), account.dlAccess.end(), folder.uid) !=
                       account.dlAccess.end();
        });
    if (!granted) {
        return SharedItemFile{std::nullopt, {}, 403, {}};
    }
    if (FileNeedsFindingAgain(found->second)) {  // renamed, removed or back
        view = QueueViewFindingFilesAgain({uid});
        // The old iterator belongs to the view just replaced, so the item has to be found afresh.
        // It may have left the queue in the meantime.
        found = view->items.find(uid);
        if (found == view->items.end()) {
            return SharedItemFile{std::nullopt, {}, 404, {}};
        }
    }
    const SharedQueueItem& item = found->second;
    // A download without a finished file is refused with 404, like an unknown UID.
    return SharedItemFile{item.completeURL, item.name, item.completeURL ? 0 : 404, item.proof};
}

}  // namespace

void TransferServerTables::TakeSettings() {
    // One lock covers all the fields, so Settings() cannot return a mix of old and new values.
    const std::lock_guard lock(mutex_);
    settings_.guestEnabled = gSettings.guestEnabled;
    settings_.maxDownloads = gSettings.maxDownloads;
    settings_.maxUploads = gSettings.maxUploads;
    settings_.sendLimited = gSettings.serverSendBandwidth.status;
    settings_.sendLimit = gSettings.serverSendBandwidth.limit;
    settings_.receiveLimited = gSettings.serverReceiveBandwidth.status;
    settings_.receiveLimit = gSettings.serverReceiveBandwidth.limit;
}

TransferServerSettings TransferServerTables::Settings() {
    const std::lock_guard lock(mutex_);
    return settings_;
}

std::optional<TransferAccount> TransferServerTables::FindAccount(std::string_view name) {
    // A temporary is enough because that class has no state, and it keeps the password and rights
    // rules the same for both servers.
    std::optional<SessionAccount> account = SharingSessionTables().FindAccount(name);
    if (!account) {
        return std::nullopt;
    }
    // This is a second, separate read of the users table. A record without a quota gives -1, and
    // so does a user removed since the lookup above.
    const std::int64_t quota = gSharingUsers.With([&](const Dictionary& users) {
        const auto found = users.find(name);
        const Dictionary* record = found == users.end() ? nullptr : found->second.AsDictionary();
        return record ? FindInteger(*record, "quota").value_or(-1) : -1;
    });
    return TransferAccount{std::move(*account), quota};
}

std::variant<ServedFile, int> TransferServerTables::FindSharedItem(std::uint32_t uid,
                                                                   const SessionAccount& account) {
    const SharedItemFile item = FindItemFile(uid, account);
    if (item.refusal != 0) {
        return item.refusal;
    }
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // regular file and gives 404, as a directory does. The path can be dereferenced because
    // refusal was 0.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*item.path, error)) {
        return 404;
    }
    return ServedFile{*item.path, item.name, item.proof};
}

std::vector<ReceivedFileRow> TransferServerTables::ReceivedFiles() {
    std::vector<ReceivedFileRow> rows;
    for (const ReceivedFileCopy& file : CopyReceivedFilesTable()) {
        rows.push_back(ReceivedFileRowFromCopy(file));
    }
    return rows;
}

std::optional<std::int64_t> TransferServerTables::ReceivedWholeSize(std::string_view user,
                                                                    std::string_view uuid) {
    return zl::ReceivedWholeSize(user, uuid);
}

void TransferServerTables::PostLogMessage(std::string line) {
    zl::PostLogMessage(line);
}

}  // namespace zl

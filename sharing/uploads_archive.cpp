/*
 * Saves the upload queue and the received files to one keyed archive in the preferences folder and
 * restores them from it. Saving takes a snapshot of the shared queue table and order on the main
 * thread, and a worker then writes it; loading decodes into local containers and swaps them in.
 * Passwords go to the keychain instead of the archive, so saving and loading must form the same
 * account name. A snapshot clears gUploadsChanged, and a load sets it when what it read should be
 * written again.
 */
#include "sharing/uploads_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/deferred_save.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "platform/files/standard_folders.h"
#include "platform/values/keyed_archive.h"
#include "sharing/received_files.h"
#include "sharing/sharing_passwords.h"
#include "sharing/upload_items.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// One keychain item per target and user.
std::string PasswordAccount(const UploadItem& item) {
    return item.User() + "@" + item.Host();
}

// A missing key reads as an empty string. Where absence has its own meaning, as for "pass" and
// "path", the decoder calls FindString itself.
std::string StringKey(const Dictionary& keys, std::string_view key) {
    const std::string* value = FindString(keys, key);
    return value ? *value : std::string();
}

std::optional<TransferUUID> UidFromData(const Bytes* data) {
    // The copy below fills a fixed array of 16, so data of 15 or 17 bytes is turned down, not cut
    // or padded.
    if (!data || data->size() != 16) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::copy(data->begin(), data->end(), bytes.begin());
    return TransferUUID::FromBytes(bytes);
}

UploadState StateFromArchive(std::int64_t value) {
    const auto state = static_cast<UploadState>(value);
    switch (state) {
        case UploadState::kFailed:
        case UploadState::kRefused:
        case UploadState::kAbortedByPeer:
        case UploadState::kCancelled:
        case UploadState::kFinished:
        case UploadState::kQueued:
        case UploadState::kUploading:
            return state;
    }
    // A number that matches no known state lands here, so the upload shows as failed and is not
    // taken for a queued one.
    return UploadState::kFailed;
}

bool NamesExistingFile(const std::optional<std::string>& path) {
    std::error_code error;
    // The error_code overload keeps exists() from throwing; a path that cannot be examined counts
    // as missing.
    return path && fs::exists(*path, error);
}

// Finds the file of a read upload again: at its path, else through its alias.
void FindFileAgain(UploadItem& item) {
    if (NamesExistingFile(item.Path())) {
        return;
    }
    std::optional<FileRef> alias = item.FileAlias();
    fs::path file;
    bool changed = false;
    if (item.Path() && alias && alias->Resolve(file, &changed) == noErr) {
        item.SetPath(file.string());
        item.SetFileAlias(std::move(alias));
        if (changed) {
            gUploadsChanged = true;
        }
    } else if (item.Path()) {
        // Neither the path nor the alias leads to a file any more. Both are cleared, but the
        // upload itself stays in the list.
        item.SetPath(std::nullopt);
        item.SetFileAlias(std::nullopt);
    }
}

void KeepPasswords() {
    for (const auto& [key, item] : UploadQueueTable()) {
        KeepUploadPassword(*item);
    }
}

// A damaged archive is kept for a look later, under a name no later save replaces.
void KeepDamagedArchive(const fs::path& file, const std::string& why) {
    const fs::path kept = file.parent_path() / (file.filename().string() + ".damaged");
    std::error_code error;
    // A rename replaces an existing target, so only the latest damaged archive is kept.
    fs::rename(file, kept, error);
    AddLogMessage(true, "The uploads archive could not be read (" + why + "); " +
                            (error ? "it was left in place" : "it was kept as " + kept.string()) +
                            ". Uploads and received files start empty.\r");
}

}  // namespace

void KeepUploadPassword(const UploadItem& item) {
    KeepSharingPassword(kUploadPasswordService, PasswordAccount(item), item.Pass());
}

fs::path UploadsArchiveFile() {
    return StandardFolder(StandardFolderKind::Preferences) / kUploadsArchiveName;
}

// The password is left out on purpose; KeepPasswords stores it before the snapshot is encoded. The
// total elapsed time is written as "timeElapsedBeforeTask", so time already spent counts as
// earlier time after a load.
Value EncodeUploadItem(const UploadItem& item) {
    const auto& uid = item.Uid().Bytes();
    Dictionary keys{
        {"count", Value::Int32(item.Count())},
        {"uid", Value::Data(Bytes(uid.begin(), uid.end()))},
        {"fileName", Value::String(item.FileName())},
        {"log", Value::String(item.Log())},
        {"fileSize", Value::Int64(item.FileSize())},
        {"state", Value::Int32(static_cast<std::int32_t>(item.State()))},
        {"bytesTransferred", Value::Int64(item.BytesTransferred())},
        {"host", Value::String(item.Host())},
        {"user", Value::String(item.User())},
        {"rendezvous", Value::Boolean(item.Rendezvous())},
        {"startDate", Value::Date(item.StartDate())},
        {"timeElapsedBeforeTask", Value::Real(item.TotalTimeElapsed())},
        {"speed", Value::Real(item.Speed())},
    };
    // Optional values are written only when set, and the decoder takes a missing key as "none".
    if (item.FileAlias()) {
        keys.emplace("fileAlias", Value::Data(FileRefData(*item.FileAlias())));
    }
    if (item.EndDate()) {
        keys.emplace("endDate", Value::Date(*item.EndDate()));
    }
    if (item.Path()) {
        keys.emplace("path", Value::String(*item.Path()));
    }
    return Value::Object(kUploadItemClass, std::move(keys));
}

// Gives null for anything but an upload object. Missing keys fall back to defaults, so an
// incomplete object still yields an item.
std::shared_ptr<UploadItem> DecodeUploadItem(const Value& archived) {
    const ArchivedObject* object = archived.AsObject();
    if (!object || object->className != kUploadItemClass) {
        return nullptr;
    }
    const Dictionary& keys = object->keys;
    std::shared_ptr<UploadItem> item = UploadItem::MakeBlank();
    // Without a valid uid the item keeps the one it got from MakeBlank.
    if (const std::optional<TransferUUID> uid = UidFromData(FindData(keys, "uid"))) {
        item->SetUid(*uid);
    }
    item->SetTimeElapsedBeforeTask(FindReal(keys, "timeElapsedBeforeTask").value_or(0));
    item->SetFileName(StringKey(keys, "fileName"));
    item->SetLog(StringKey(keys, "log"));
    item->SetFileSize(FindInteger(keys, "fileSize").value_or(0));
    item->SetStateQuietly(StateFromArchive(FindInteger(keys, "state").value_or(0)));
    item->SetCount(static_cast<std::int32_t>(FindInteger(keys, "count").value_or(0)));
    item->SetBytesTransferred(FindInteger(keys, "bytesTransferred").value_or(0));
    item->SetHost(StringKey(keys, "host"));
    item->SetUser(StringKey(keys, "user"));
    if (const std::string* pass = FindString(keys, "pass")) {
        item->SetPass(*pass);
        // The clear password leaves the file at the next save.
        gUploadsChanged = true;
    } else {
        // The account name is built from host and user, so both must be set before this lookup.
        item->SetPass(
            LookUpSharingPassword(kUploadPasswordService, PasswordAccount(*item)).password);
    }
    item->SetRendezvous(FindBoolean(keys, "rendezvous").value_or(false));
    if (const Bytes* alias = FindData(keys, "fileAlias")) {
        item->SetFileAlias(FileRefFromData(*alias));
    }
    if (const auto start = keys.find("startDate"); start != keys.end()) {
        item->SetStartDate(start->second.AsDate().value_or(0));
    }
    if (const auto end = keys.find("endDate"); end != keys.end()) {
        item->SetEndDate(end->second.AsDate());
    }
    item->SetSpeed(static_cast<float>(FindReal(keys, "speed").value_or(0)));
    if (const std::string* path = FindString(keys, "path")) {
        item->SetPath(*path);
    }
    // This has to follow the alias and path setters, since it reads both.
    FindFileAgain(*item);
    return item;
}

Value EncodeUploadsArchive() {
    Dictionary objects;
    for (const auto& [key, item] : UploadQueueTable()) {
        // The table key and the names in "order" must be the same uid string, or the load cannot
        // match them. An upload outside the queue order is stored under "objects" only.
        objects.emplace(key, EncodeUploadItem(*item));
    }
    Array order;
    for (const std::shared_ptr<UploadItem>& item : QueueOrder()) {
        order.push_back(Value::String(item->UidString()));
    }
    return Value::MakeDictionary({{"objects", Value::MakeDictionary(std::move(objects))},
                                  {"order", Value::MakeArray(std::move(order))},
                                  {"received files", EncodeReceivedFiles()}});
}

// The root must be a dictionary; LoadUploadsArchive checks that first. Uploads that were running
// go to the front of the queue: with A uploading and a saved order of B, A, C, the result is A, B,
// C.
void ApplyUploadsArchive(const Value& root) {
    UploadTable table;
    UploadList order;
    const Dictionary* objects = FindDictionary(*root.AsDictionary(), "objects");
    if (objects) {
        for (const auto& [key, value] : *objects) {
            std::shared_ptr<UploadItem> item = DecodeUploadItem(value);
            if (!item) {
                // One unreadable object costs only itself; its name in "order" then finds nothing
                // and is passed over.
                continue;
            }
            if (item->State() == UploadState::kUploading) {
                item->SetStateQuietly(UploadState::kQueued);
                order.push_back(item);
            }
            // Filed under its own uid, so lookups by identity hold even for a rebuilt one.
            table.emplace(item->UidString(), std::move(item));
        }
    }
    const Array* names = FindArray(*root.AsDictionary(), "order");
    for (const Value& name : names ? *names : Array{}) {
        const std::string* key = name.AsString();
        const auto found = key ? table.find(*key) : table.end();
        // Skips unknown names, repeated names and the interrupted uploads already placed above.
        if (found != table.end() &&
            std::find(order.begin(), order.end(), found->second) == order.end()) {
            order.push_back(found->second);
        }
    }
    // The shared containers change only here, once both new ones are complete.
    UploadQueueTable().swap(table);
    QueueOrder().swap(order);
    if (const Value* received = root.Find("received files")) {
        SetReceivedFiles(*received);
    }
}

namespace {

// When empty, the snapshot's write falls back to WriteKeyedArchiveFile.
UploadsArchiveWriter gWriter;

// The archive as the file keeps it, taken on the main thread; the worker writes it.
std::optional<DeferredSave::Write> TakeUploadsSnapshot() {
    const fs::path file = UploadsArchiveFile();
    if (!CreateFolderWithParents(file.parent_path())) {
        return std::nullopt;  // the flag stays set
    }
    // Runs before encoding because the new file will no longer hold any password.
    KeepPasswords();
    Value root = EncodeUploadsArchive();
    // Cleared with the snapshot and not after the write, so a change made while the worker is
    // writing sets the flag again and is not lost.
    gUploadsChanged = false;
    // The closure owns its path, values and writer, so the worker never reads the live queue or
    // gWriter.
    return [file, root = std::move(root), writer = gWriter] {
        return writer ? writer(file, root) : WriteKeyedArchiveFile(file, root);
    };
}

void UploadsSaveEnded(OSStatus status) {
    if (status != noErr) {
        AddLogMessage(true, "The uploads archive could not be saved (error " +
                                std::to_string(status) + ")\r");
    }
}

DeferredSave& UploadsSaver() {
    // Built at first use and shared by the functions below, so they all act on the same pending
    // save.
    static DeferredSave saver("uploads save", TakeUploadsSnapshot, UploadsSaveEnded);
    return saver;
}

}  // namespace

void SaveUploadsArchive() {
    UploadsSaver().SaveAndWait();
}

void WaitForUploadsArchive() {
    UploadsSaver().WaitUntilWritten();
}

// Affects later snapshots only; a write already taken keeps its own copy of the writer.
void SetUploadsArchiveWriter(UploadsArchiveWriter writer) {
    gWriter = std::move(writer);
}

void SaveUploadsArchiveSoon() {
    UploadsSaver().SaveSoon();
}

void ScheduleUploadsArchiveSave() {
    UploadsSaver().Schedule();
}

void SetUploadsArchiveSaveDelay(std::chrono::milliseconds delay) {
    UploadsSaver().SetDelay(delay);
}

void LoadUploadsArchive() {
    const fs::path file = UploadsArchiveFile();
    struct stat info {};
    // No archive yet, as on a first start, is no error: the current lists stay as they are and
    // nothing is logged.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    Value root;
    std::string why;
    // A file can be read and still hold a root that is no dictionary; "why" may then be empty,
    // hence the fallback text. Moving the file aside matters because the next save writes to this
    // same path.
    if (ReadKeyedArchiveFile(file, root, &why) != noErr || !root.AsDictionary()) {
        KeepDamagedArchive(file, why.empty() ? "not an uploads archive" : why);
        return;
    }
    ApplyUploadsArchive(root);
}

}  // namespace zl

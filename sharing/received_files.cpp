/*
 * Keeps the table of received files, keyed by transfer UUID string, and moves each record through
 * its states. A transfer enters through BeginReceivedFile, which makes or finds a partial record
 * and gives it a cancel source; progress calls then update it, and CompleteReceivedFile points it
 * at the finished file. Changes to the table and to the fields that tasks copy go through one
 * re-enterable region, while list changes and notifications are posted after a method's own hold
 * has ended. SetReceivedFiles and EncodeReceivedFiles carry the table from and to the archive, and
 * tasks work on copies so that disk lookups need no lock.
 */
#include "sharing/received_files.h"

#include <sys/stat.h>

#include <chrono>
#include <map>

#include "core/file_helpers.h"
#include "core/main_list_changes.h"
#include "core/row_ids.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/files/file_names.h"
#include "platform/runtime/notification_center.h"
#include "sharing/double_fork_streams.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

using Table = std::map<std::string, std::shared_ptr<ZLReceivedFile>, std::less<>>;

// Built on first use, so static initialisation order does not matter. Callers hold
// ReceivedFilesLock() for as long as they use the reference.
Table& TheTable() {
    static Table table;
    return table;
}

// The system clock counts from 1970, so the offset to 2001 is taken off: a clock reading of
// 978307260 gives 60.
double SecondsSince2001() {
    constexpr double kUnixToAbsoluteTime = 978307200.0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kUnixToAbsoluteTime;
}

// Asks about the item itself and does not follow a symbolic link, so a link to a regular file
// gives false. The error_code form keeps a missing or unreadable item from throwing; it gives
// false too.
bool IsRegularFile(const fs::path& item) {
    std::error_code ec;
    return !item.empty() && fs::symlink_status(item, ec).type() == fs::file_type::regular;
}

// Both parts of a file: its data fork and the resource part it keeps in an attribute.
struct ForkSizes {
    // st_size of the file, which leaves out what its extended attributes hold.
    std::int64_t data = 0;
    std::int64_t resource = 0;
};
std::optional<ForkSizes> ReadForkSizes(const fs::path& file) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link gets no sizes, in line with IsRegularFile.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return ForkSizes{static_cast<std::int64_t>(info.st_size), ResourceAttributeSize(file)};
}

// The file an object stands for: at its path, else through its alias (which then follows).
std::optional<fs::path> FindFileOf(const std::string& path, std::optional<FileRef>& alias) {
    // The stored path wins while a regular file is there; the alias is tried only after that
    // fails.
    if (IsRegularFile(path)) {
        return fs::path(path);
    }
    fs::path resolved;
    // Resolve needs a mutable reference, so callers with const data pass a copy. A target that is
    // a folder or a link counts as not found.
    if (alias && alias->Resolve(resolved) == noErr && IsRegularFile(resolved)) {
        return resolved;
    }
    return std::nullopt;
}

bool ReceivedFilesShown() {
    return Service<QueueView>().IsContainerShown(kReceivedFilesFolderUID);
}

void RedrawRow(const ZLReceivedFile& file) {
    // While Received Files is hidden there is no row to redraw, so nothing is posted.
    if (ReceivedFilesShown()) {
        PostMainListChange(MainListChange::RowsChanged({file.RowID()}));
    }
}

// A key that FindString does not find reads as an empty string, so an incomplete archive still
// decodes.
std::string StringKey(const Dictionary& keys, std::string_view key) {
    const std::string* value = FindString(keys, key);
    return value ? *value : std::string();
}

}  // namespace

// The region must allow the holding thread to enter again: RemoveAllReceivedFiles keeps it while
// CollectReceivedFileURLs and RemoveFromList each take it.
RankedRegion& ReceivedFilesLock() {
    static RankedRegion region(kReceivedFilesRank);
    return region;
}

// --- The object ----------------------------------------------------------------------------

std::uintptr_t ZLReceivedFile::RowID() const {
    // The key holds just the kind and the UUID, so a new name, path or status leaves it unchanged,
    // and it can still be formed after the record has left the table.
    return RowIDOfKey({.kind = RowKind::kReceivedFile, .name = uidString_});
}

std::shared_ptr<ZLReceivedFile> ZLReceivedFile::CreateComplete(const fs::path& file,
                                                               const std::string& uidString) {
    // The constructor is private, which rules out make_shared. The shared_ptr must exist before
    // AddToList or RemoveFromList, as both call shared_from_this.
    std::shared_ptr<ZLReceivedFile> created(new ZLReceivedFile());
    created->alias_ = FileRef::Create(file);
    created->path_ = file.string();
    created->name_ = file.filename().string();
    if (const std::optional<ForkSizes> sizes = ReadForkSizes(file)) {
        // The whole size counts both parts: 1000 bytes of data and 200 of resource give a
        // fileSize_ of 1200 and a dataForkSize_ of 1000.
        created->fileSize_ = sizes->data + sizes->resource;
        created->dataForkSize_ = sizes->data;
    }
    created->uidString_ = uidString;
    created->dateReceived_ = SecondsSince2001();
    created->status_ = ReceivedFileStatus::kComplete;
    return created;
}

std::shared_ptr<ZLReceivedFile> ZLReceivedFile::CreatePartial(const fs::path& dataFile,
                                                              const std::string& name,
                                                              const std::string& uidString,
                                                              std::int64_t fileSize,
                                                              std::int64_t dataForkSize) {
    std::shared_ptr<ZLReceivedFile> created(new ZLReceivedFile());
    created->alias_ = FileRef::Create(dataFile);
    created->path_ = dataFile.string();
    // The name comes from the caller and need not fit the file system, so it is sanitised here;
    // CreateComplete takes its name from the path instead.
    created->name_ = SanitizeFileName(name);
    created->uidString_ = uidString;
    // Sizes are those announced for the finished file, not read from disk, because "data" may hold
    // only part of it so far.
    created->fileSize_ = fileSize;
    created->dataForkSize_ = dataForkSize;
    created->status_ = ReceivedFileStatus::kPartial;
    return created;
}

std::shared_ptr<ZLReceivedFile> ZLReceivedFile::Decode(const Value& archived) {
    const ArchivedObject* object = archived.AsObject();
    // SetReceivedFiles skips the entry when it gets null.
    if (!object) {
        return nullptr;
    }
    const Dictionary& keys = object->keys;
    std::shared_ptr<ZLReceivedFile> decoded(new ZLReceivedFile());
    if (const Bytes* alias = FindData(keys, "alias")) {
        decoded->alias_ = FileRefFromData(*alias);
    }
    const std::int64_t status = FindInteger(keys, "status").value_or(0);
    // Any stored value other than kComplete, a missing one included, becomes partial. The cancel
    // source is not archived, so a receiving record could not be cancelled after loading.
    decoded->status_ = status == static_cast<std::int64_t>(ReceivedFileStatus::kComplete)
                           ? ReceivedFileStatus::kComplete
                           : ReceivedFileStatus::kPartial;
    decoded->speed_ = static_cast<float>(FindReal(keys, "speed").value_or(0.0));
    decoded->path_ = StringKey(keys, "path");
    decoded->name_ = StringKey(keys, "name");
    decoded->uidString_ = StringKey(keys, "uidString");
    decoded->user_ = StringKey(keys, "user");
    decoded->host_ = StringKey(keys, "host");
    if (const auto date = keys.find("dateReceived"); date != keys.end()) {
        decoded->dateReceived_ = date->second.AsDate();
    }
    decoded->fileSize_ = FindInteger(keys, "fileSize").value_or(0);
    decoded->bytesTransferred_ = FindInteger(keys, "bytesTransferred").value_or(0);
    decoded->dataForkSize_ = FindInteger(keys, "dataForkSize").value_or(0);
    // Brings the path up to date when the file moved while its alias still leads to it. If neither
    // finds the file, the archived path stays and the record is kept.
    if (const std::optional<fs::path> found = FindFileOf(decoded->path_, decoded->alias_)) {
        decoded->path_ = found->string();
    }
    return decoded;
}

Value ZLReceivedFile::Encode() const {
    Dictionary keys;
    // An absent alias or date is left out rather than written as a placeholder, and Decode then
    // leaves the field empty.
    if (alias_) {
        keys.emplace("alias", Value::Data(FileRefData(*alias_)));
    }
    keys.emplace("path", Value::String(path_));
    keys.emplace("name", Value::String(name_));
    keys.emplace("uidString", Value::String(uidString_));
    keys.emplace("user", Value::String(user_));
    keys.emplace("host", Value::String(host_));
    if (dateReceived_) {
        keys.emplace("dateReceived", Value::Date(*dateReceived_));
    }
    keys.emplace("fileSize", Value::Int64(fileSize_));
    keys.emplace("dataForkSize", Value::Int64(dataForkSize_));
    keys.emplace("bytesTransferred", Value::Int64(bytesTransferred_));
    keys.emplace("status", Value::Int32(static_cast<std::int32_t>(status_)));
    keys.emplace("speed", Value::Real(speed_));
    return Value::Object("ZLReceivedFile", std::move(keys));
}

namespace {

// Tasks copy these fields under the table's lock, so they change under it too.
template <typename T>
void AssignUnderTableLock(T& field, T value) {
    // The new value is already built when the lock is taken, so just the assignment happens under
    // it.
    RankedRegionHold hold(ReceivedFilesLock());
    field = std::move(value);
}

}  // namespace

void ZLReceivedFile::SetAlias(std::optional<FileRef> alias) {
    AssignUnderTableLock(alias_, std::move(alias));
}

void ZLReceivedFile::SetPath(std::string path) {
    AssignUnderTableLock(path_, std::move(path));
}

void ZLReceivedFile::SetName(std::string name) {
    AssignUnderTableLock(name_, std::move(name));
}

void ZLReceivedFile::SetUser(std::string user) {
    AssignUnderTableLock(user_, std::move(user));
}

void ZLReceivedFile::SetHost(std::string host) {
    AssignUnderTableLock(host_, std::move(host));
}

void ZLReceivedFile::SetFileSize(std::int64_t size) {
    AssignUnderTableLock(fileSize_, size);
}

void ZLReceivedFile::SetDataForkSize(std::int64_t size) {
    AssignUnderTableLock(dataForkSize_, size);
}

void ZLReceivedFile::SetStatus(ReceivedFileStatus status) {
    {
        // The inner block ends this hold before the notification goes out, so observers do not run
        // under it. Setting the same status again posts nothing.
        RankedRegionHold hold(ReceivedFilesLock());
        if (status_ == status) {
            return;
        }
        status_ = status;
    }
    LocalNotificationCenter::Default().Post(kReceivedFileStateChangedNotification, this);
}

void ZLReceivedFile::SetCancelSource(std::shared_ptr<RunLoopSource> source) {
    if (source) {
        // Tests the old source, so it must run before cancelSource_ is replaced. A record already
        // complete stays complete when its source is taken away; only kReceiving falls back to
        // kPartial.
        SetStatus(ReceivedFileStatus::kReceiving);
    } else if (cancelSource_ && status_ == ReceivedFileStatus::kReceiving) {
        SetStatus(ReceivedFileStatus::kPartial);
    }
    cancelSource_ = std::move(source);
}

void ZLReceivedFile::AddToList() {
    {
        RankedRegionHold hold(ReceivedFilesLock());
        // A record with the same UUID is replaced, so the table holds at most one per transfer.
        TheTable().insert_or_assign(uidString_, shared_from_this());
    }
    if (ReceivedFilesShown()) {
        PostMainListChange(MainListChange::RowsAdded(0, {RowID()}));
    }
    Service<UploadQueue>().MarkUploadsChanged();
}

void ZLReceivedFile::RemoveFromList() {
    // The table may hold the last reference. Without this one, the erase could destroy the object
    // while RowID() below still needs its uidString_.
    const std::shared_ptr<ZLReceivedFile> keepAlive = shared_from_this();
    {
        RankedRegionHold hold(ReceivedFilesLock());
        TheTable().erase(uidString_);
    }
    if (ReceivedFilesShown()) {
        PostMainListChange(MainListChange::RowsRemoved({RowID()}));
        PostMainListChange(MainListChange::CountChanged());
    }
    Service<UploadQueue>().MarkUploadsChanged();
}

ReceivedFileRow ReceivedFileRowFromCopy(const ReceivedFileCopy& file) {
    ReceivedFileRow row{file.name, file.dataForkSize, file.uidString,
                        file.status == ReceivedFileStatus::kComplete, std::nullopt};
    // FindFileOf may change the alias it resolves, so it works on a copy and the caller's stays as
    // it was.
    std::optional<FileRef> alias = file.alias;
    if (const std::optional<fs::path> found = FindFileOf(file.path, alias)) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(*found, ec);
        // When no canonical path can be had, the row is still returned, with path left empty.
        if (!ec) {
            row.path = canonical.string();
        }
    }
    return row;
}

std::vector<ReceivedFileRow> CopyReceivedFileRows() {
    std::vector<ReceivedFileRow> rows;
    // The table's lock is released once the copies are made, so the disk lookups for each row do
    // not hold up other threads.
    for (const ReceivedFileCopy& file : CopyReceivedFilesTable()) {
        rows.push_back(ReceivedFileRowFromCopy(file));
    }
    return rows;
}

// --- The table -----------------------------------------------------------------------------

Value EncodeReceivedFiles() {
    // Held over the whole loop, so the archive shows the table at one moment; Encode itself takes
    // no lock.
    RankedRegionHold hold(ReceivedFilesLock());
    Dictionary files;
    for (const auto& [uid, file] : TheTable()) {
        files.emplace(uid, file->Encode());
    }
    return Value::MakeDictionary(std::move(files));
}

void SetReceivedFiles(const Value& archived) {
    const Dictionary* files = archived.AsDictionary();
    if (!files) {
        return;
    }
    // Filled before the lock is taken, since Decode looks for files on disk.
    Table table;
    for (const auto& [key, value] : *files) {
        std::shared_ptr<ZLReceivedFile> file = ZLReceivedFile::Decode(value);
        // The record's own UUID becomes the key and the archive's key is ignored. Records without
        // a UUID are dropped, as no lookup by transfer could tell them apart.
        if (file && !file->UIDString().empty()) {
            table.insert_or_assign(file->UIDString(), std::move(file));
        }
    }
    RankedRegionHold hold(ReceivedFilesLock());
    // The old records end up in the local table. It was declared before the hold, so it is
    // destroyed after the lock is released.
    TheTable().swap(table);
}

void BeginReceivedFile(const fs::path& dataFile, const std::string& name, const std::string& user,
                       const std::string& host, const std::string& uidString,
                       std::int64_t dataForkSize, std::int64_t totalSize,
                       std::shared_ptr<RunLoopSource> cancelSource) {
    // A resumed transfer finds its record and keeps the name, sizes and sender set the first time;
    // only the cancel source is new.
    std::shared_ptr<ZLReceivedFile> file = HoldReceivedFile(uidString);
    if (!file) {
        file = ZLReceivedFile::CreatePartial(dataFile, name, uidString, totalSize, dataForkSize);
        file->SetUser(user);
        file->SetHost(host);
        file->AddToList();
    }
    // Comes after AddToList, so observers told of the change to receiving can already find the
    // record in the table.
    file->SetCancelSource(std::move(cancelSource));
    Service<UploadQueue>().MarkUploadsChanged();
}

void CompleteReceivedFile(const fs::path& file, const std::string& user, const std::string& host,
                          const std::string& uidString) {
    if (const std::shared_ptr<ZLReceivedFile> known = HoldReceivedFile(uidString)) {
        known->SetHost(host);
        // The alias of the store's "data" follows it into place; the completed file is the
        // fallback when it cannot (a move across file systems is a copy).
        std::optional<FileRef> alias = known->Alias();
        fs::path resolved;
        if (!alias || alias->Resolve(resolved) != noErr || !IsRegularFile(resolved)) {
            alias = FileRef::Create(file);
            resolved = file;
        }
        // If neither the alias nor the given path leads to a regular file, the old alias, path and
        // name stay, yet the record is still marked complete.
        if (alias && IsRegularFile(resolved)) {
            known->SetAlias(alias);
            known->SetPath(resolved.string());
            // Taken from disk because the store numbers a name that is already taken, so it can
            // differ from the one sent.
            known->SetName(resolved.filename().string());
        }
        // Set before the status, so observers of the completion already see the date.
        known->SetDateReceived(SecondsSince2001());
        known->SetStatus(ReceivedFileStatus::kComplete);
        RedrawRow(*known);
    } else {
        // No record is known for this UUID, so one is made from the finished file. The sender is
        // filled in before AddToList, so the row is complete when it appears.
        const std::shared_ptr<ZLReceivedFile> created =
            ZLReceivedFile::CreateComplete(file, uidString);
        created->SetUser(user);
        created->SetHost(host);
        created->AddToList();
    }
    Service<UploadQueue>().MarkUploadsChanged();
}

std::shared_ptr<ZLReceivedFile> HoldReceivedFile(const std::string& uidString) {
    RankedRegionHold hold(ReceivedFilesLock());
    const auto found = TheTable().find(uidString);
    // The shared_ptr is copied while the lock is held, so the record outlives a removal that
    // follows at once.
    return found == TheTable().end() ? nullptr : found->second;
}

void SetReceivedFileCancelSource(ZLReceivedFile* file, std::shared_ptr<RunLoopSource> source) {
    file->SetCancelSource(std::move(source));
    RedrawRow(*file);
}

void SetReceivedFileBytesTransferred(ZLReceivedFile* file, std::int64_t bytes) {
    // Needs no table lock, because the byte count is not among the fields in ReceivedFileCopy.
    file->SetBytesTransferred(bytes);
    Service<UploadQueue>().MarkUploadsChanged();
}

void SetReceivedFileSpeed(ZLReceivedFile* file, float speed) {
    file->SetSpeed(speed);
}

void CancelReceivedFile(ZLReceivedFile* file) {
    // Only signals the source. The status stays kReceiving until the source is taken away through
    // SetCancelSource; a record without a source is left alone.
    if (file->CancelSource()) {
        file->CancelSource()->Signal();
    }
}

void CancelAllReceivingFiles() {
    RankedRegionHold hold(ReceivedFilesLock());
    for (const auto& [uid, file] : TheTable()) {
        CancelReceivedFile(file.get());
    }
}

void RemoveReceivedFile(ZLReceivedFile* file) {
    // The record must be owned by a shared_ptr, as RemoveFromList calls shared_from_this.
    file->RemoveFromList();
}

void RemoveAllReceivedFiles(bool moveToTrash) {
    RankedRegionHold hold(ReceivedFilesLock());
    // RemoveFromList erases from the table, which would invalidate an iterator over it, so the
    // loop below walks this copy. The copy also keeps the records alive until the end.
    const Table snapshot = TheTable();
    if (moveToTrash) {
        std::vector<fs::path> files;
        // Must come before the removals, since the paths are collected from the table.
        CollectReceivedFileURLs(files);
        RecycleFiles(files);
    }
    for (const auto& [uid, file] : snapshot) {
        file->RemoveFromList();
    }
}

void CollectReceivedFileURLs(std::vector<fs::path>& files) {
    RankedRegionHold hold(ReceivedFilesLock());
    for (const auto& [uid, file] : TheTable()) {
        std::optional<FileRef> alias = file->Alias();
        // Appends to what the caller passed in and skips records whose file is not found. The
        // alias is a copy, so the record's own does not change.
        if (const std::optional<fs::path> found = FindFileOf(file->Path(), alias)) {
            files.push_back(*found);
        }
    }
}

std::vector<std::uintptr_t> CopyAllReceivedFileRows() {
    RankedRegionHold hold(ReceivedFilesLock());
    std::vector<std::uintptr_t> rows;
    rows.reserve(TheTable().size());
    for (const auto& [uid, file] : TheTable()) {
        rows.push_back(file->RowID());
    }
    return rows;
}

std::vector<ReceivedFileCopy> CopyReceivedFilesTable() {
    RankedRegionHold hold(ReceivedFilesLock());
    std::vector<ReceivedFileCopy> copies;
    copies.reserve(TheTable().size());
    for (const auto& [uid, file] : TheTable()) {
        // The order must match the fields of ReceivedFileCopy. Several neighbours share a type,
        // such as the two sizes, so swapping them would still compile.
        copies.push_back({file->UIDString(), file->Name(), file->Path(), file->Alias(),
                          file->User(), file->Host(), file->FileSize(), file->DataForkSize(),
                          file->Status()});
    }
    return copies;
}

std::optional<std::int64_t> ReceivedWholeSize(std::string_view user, std::string_view uidString) {
    RankedRegionHold hold(ReceivedFilesLock());
    // The table's std::less<> comparator lets a string_view be looked up without building a
    // string.
    const auto found = TheTable().find(uidString);
    // A UUID that belongs to another user gives the same answer as an unknown one. For a match the
    // result is the whole size, both parts: 1200 for 1000 bytes of data and 200 of resource.
    if (found == TheTable().end() || found->second->Status() != ReceivedFileStatus::kComplete ||
        found->second->User() != user) {
        return std::nullopt;
    }
    return found->second->FileSize();
}

int CountReceivedFiles() {
    RankedRegionHold hold(ReceivedFilesLock());
    return static_cast<int>(TheTable().size());
}

std::string CopyReceivedFileSender(const ZLReceivedFile& file) {
    return file.User() + "@" + file.Host();
}

std::shared_ptr<ZLReceivedFile> ReceivedFileOfKey(const RowKey& key) {
    // Other kinds of row are turned away before the lookup, since their key names need not be
    // transfer UUIDs.
    return key.kind == RowKind::kReceivedFile ? HoldReceivedFile(key.name) : nullptr;
}

std::optional<fs::path> ResolveReceivedFile(const ZLReceivedFile& file) {
    fs::path found;
    // Resolves a temporary copy because the record is const. Unlike FindFileOf, it does not try
    // the stored path or check that the result is a regular file.
    if (file.Alias() && FileRef(*file.Alias()).Resolve(found) == noErr) {
        return found;
    }
    return std::nullopt;
}

}  // namespace zl

#pragma once

// The received-files table: one ZLReceivedFile per file a peer sent or is sending, keyed by the
// transfer's UUID string. The objects are the rows of Received Files (container 22); the
// sharing server lists them and the transfer server serves them, both through copies taken
// under the table's lock. Everything but CopyReceivedFilesTable runs on the main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lock_order.h"
#include "core/row_key.h"
#include "core/transfer_states.h"
#include "platform/files/file_ref.h"
#include "platform/runtime/four_char_code.h"
#include "platform/runtime/run_loop.h"
#include "platform/values/value.h"
#include "sharing/sharing_protocol.h"

namespace zl {

// Posted whenever a received file's status changes; the object is the file's record.
inline constexpr const char* kReceivedFileStateChangedNotification = "received file state changed";
// Who the rescan says sent the files it finds.
inline constexpr const char* kRescanUser = "Guest";
inline constexpr const char* kRescanHost = "localhost";

class ZLReceivedFile;

class ZLReceivedFile : public std::enable_shared_from_this<ZLReceivedFile> {
  public:
    // A complete file; its sizes come from the file (0 when it cannot be read).
    static std::shared_ptr<ZLReceivedFile> CreateComplete(const std::filesystem::path& file,
                                                          const std::string& uidString);
    // A file still in the store: `dataFile` is its "data".
    static std::shared_ptr<ZLReceivedFile> CreatePartial(const std::filesystem::path& dataFile,
                                                         const std::string& name,
                                                         const std::string& uidString,
                                                         std::int64_t fileSize,
                                                         std::int64_t dataForkSize);
    // An object of the uploads archive; none for one that is no received file. A transfer
    // that was running reads back as partial: none survives a restart.
    static std::shared_ptr<ZLReceivedFile> Decode(const Value& archived);
    Value Encode() const;

    ZLReceivedFile(const ZLReceivedFile&) = delete;
    ZLReceivedFile& operator=(const ZLReceivedFile&) = delete;

    const std::optional<FileRef>& Alias() const { return alias_; }
    // The item ID of the file's row.
    std::uintptr_t RowID() const;
    const std::string& Path() const { return path_; }
    const std::string& Name() const { return name_; }
    const std::string& UIDString() const { return uidString_; }
    const std::string& User() const { return user_; }
    const std::string& Host() const { return host_; }
    // Seconds since 2001; none while the file is partial.
    std::optional<double> DateReceived() const { return dateReceived_; }
    std::int64_t FileSize() const { return fileSize_; }
    std::int64_t DataForkSize() const { return dataForkSize_; }
    std::int64_t BytesTransferred() const { return bytesTransferred_; }
    ReceivedFileStatus Status() const { return status_; }
    const std::shared_ptr<RunLoopSource>& CancelSource() const { return cancelSource_; }
    float Speed() const { return speed_; }

    // The main thread owns the record; what tasks copy (CopyReceivedFilesTable) changes only
    // under the table's lock, which these setters take.
    void SetAlias(std::optional<FileRef> alias);
    void SetPath(std::string path);
    void SetName(std::string name);
    void SetUser(std::string user);
    void SetHost(std::string host);
    void SetFileSize(std::int64_t size);
    void SetDataForkSize(std::int64_t size);
    // Main thread only.
    void SetDateReceived(std::optional<double> date) { dateReceived_ = date; }
    void SetBytesTransferred(std::int64_t bytes) { bytesTransferred_ = bytes; }
    void SetStatus(ReceivedFileStatus status);
    // A source makes the file receiving; taking one away makes a receiving file partial.
    void SetCancelSource(std::shared_ptr<RunLoopSource> source);
    void SetSpeed(float speed) { speed_ = speed; }

    // Enters the object in the table (and its row while Received Files is shown).
    void AddToList();
    // Takes it out; the file on disk is not touched.
    void RemoveFromList();

  private:
    ZLReceivedFile() = default;

    std::optional<FileRef> alias_;
    std::string path_;
    std::string name_;
    std::string uidString_;
    std::string user_;
    std::string host_;
    std::optional<double> dateReceived_;
    std::int64_t fileSize_ = 0;
    std::int64_t dataForkSize_ = 0;
    std::int64_t bytesTransferred_ = 0;
    ReceivedFileStatus status_ = ReceivedFileStatus::kPartial;
    std::shared_ptr<RunLoopSource> cancelSource_;
    float speed_ = 0;
};

// What a task may read of a received file: a copy made under the table's lock.
struct ReceivedFileCopy {
    std::string uidString;
    std::string name;
    std::string path;
    std::optional<FileRef> alias;
    std::string user;
    std::string host;
    std::int64_t fileSize = 0;
    std::int64_t dataForkSize = 0;
    ReceivedFileStatus status = ReceivedFileStatus::kPartial;
};

// The file as the sharing server lists it: its canonical path found through its alias.
ReceivedFileRow ReceivedFileRowFromCopy(const ReceivedFileCopy& file);

// Every received file as the sharing server lists it.
std::vector<ReceivedFileRow> CopyReceivedFileRows();

// The table's region; removing all files removes each under it, entering it again.
RankedRegion& ReceivedFilesLock();

// The archive's "received files" value: uid string -> archived object.
Value EncodeReceivedFiles();
// Replaces the table by the archive's value; a value that is no dictionary changes nothing.
void SetReceivedFiles(const Value& archived);

// The transfer server's events, applied on the main thread.
void BeginReceivedFile(const std::filesystem::path& dataFile, const std::string& name,
                       const std::string& user, const std::string& host,
                       const std::string& uidString, std::int64_t dataForkSize,
                       std::int64_t totalSize, std::shared_ptr<RunLoopSource> cancelSource);
void CompleteReceivedFile(const std::filesystem::path& file, const std::string& user,
                          const std::string& host, const std::string& uidString);

// The file of that UUID, kept alive by the caller after it left the table; none when there is
// no such file.
std::shared_ptr<ZLReceivedFile> HoldReceivedFile(const std::string& uidString);
void SetReceivedFileCancelSource(ZLReceivedFile* file, std::shared_ptr<RunLoopSource> source);
void SetReceivedFileBytesTransferred(ZLReceivedFile* file, std::int64_t bytes);
void SetReceivedFileSpeed(ZLReceivedFile* file, float speed);
void CancelReceivedFile(ZLReceivedFile* file);
void CancelAllReceivingFiles();
void RemoveReceivedFile(ZLReceivedFile* file);
// Running transfers go on; with `moveToTrash` the files go to the Trash first.
void RemoveAllReceivedFiles(bool moveToTrash);
// The file of each object that can be found: at its path, else through its alias.
void CollectReceivedFileURLs(std::vector<std::filesystem::path>& files);
// The row IDs of every object.
std::vector<std::uintptr_t> CopyAllReceivedFileRows();
// The only way tasks see the table.
std::vector<ReceivedFileCopy> CopyReceivedFilesTable();
// The size of the file that `user` sent whole under that transfer's UUID string; none while
// there is none. Any thread.
std::optional<std::int64_t> ReceivedWholeSize(std::string_view user, std::string_view uidString);
int CountReceivedFiles();
// "user@host".
std::string CopyReceivedFileSender(const ZLReceivedFile& file);
// The object of a main-list row's key, held past the table's lock; none for a row that is no
// received file.
std::shared_ptr<ZLReceivedFile> ReceivedFileOfKey(const RowKey& key);
// Where the file's alias leads now; none when it leads nowhere.
std::optional<std::filesystem::path> ResolveReceivedFile(const ZLReceivedFile& file);

}  // namespace zl

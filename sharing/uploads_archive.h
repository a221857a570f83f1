#pragma once

// The uploads archive "Zephlow 3 Uploads" in the Preferences folder: every upload, the waiting
// order and the received files, as a keyed archive of class "UploadItem" objects. Upload
// passwords live in the keychain, never in the file. Main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

class UploadItem;

inline constexpr const char* kUploadsArchiveName = "Zephlow 3 Uploads";
inline constexpr const char* kUploadPasswordService = "com.quarnel.Zephlow upload";
inline constexpr const char* kUploadItemClass = "UploadItem";

std::filesystem::path UploadsArchiveFile();

// Stores the upload's password in the keychain under its user and target; a failure is said
// once in the log.
void KeepUploadPassword(const UploadItem& item);

// One upload as the archive holds it (without its password).
Value EncodeUploadItem(const UploadItem& item);
// The upload of an archived object; none for an object of another class. The file is found
// again (path, else alias); a running upload reads back queued.
std::shared_ptr<UploadItem> DecodeUploadItem(const Value& archived);

// The root dictionary of the archive.
Value EncodeUploadsArchive();
// Replaces the tables by those of a root dictionary (which must be a dictionary).
void ApplyUploadsArchive(const Value& root);

// Writes the archive atomically and the passwords to the keychain, and returns when it is
// written; clears gUploadsChanged (also when the write failed: the next change sets it again).
void SaveUploadsArchive();
// The same, written on a worker behind any write in progress; main thread.
void SaveUploadsArchiveSoon();
// Back when every save taken so far is on disk. A save under way no longer shows in
// gUploadsChanged, so the quit waits here before the process ends.
void WaitForUploadsArchive();
// A save within the delay (a second unless set), so that a change a crash must not lose
// reaches the disk soon; more changes until then join it. Main thread.
void ScheduleUploadsArchiveSave();
void SetUploadsArchiveSaveDelay(std::chrono::milliseconds delay);
// How the archive is written; tests put a slow or failing writer in. None restores the atomic
// replace. The writer of a save is the one set when the save was taken.
using UploadsArchiveWriter =
    std::function<OSStatus(const std::filesystem::path&, const Value& root)>;
void SetUploadsArchiveWriter(UploadsArchiveWriter writer);
// A missing archive leaves the tables empty; a damaged one is kept beside it under another
// name and logged, and the tables stay empty.
void LoadUploadsArchive();

}  // namespace zl

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"
#include "queue/download_element.h"

namespace zl {

inline constexpr const char* kQueueFileOpenError = "Couldn't open the queue file.";
// The keychain service under which the queue keeps its elements' passwords: account "<UID>"
// for the element's password, "<UID> <URL without password>" for a password of a mirror URL.
inline constexpr const char* kQueuePasswordService = "com.quarnel.Zephlow queue";
inline constexpr const char* kDamagedQueueSuffix = ".damaged";

// "Zephlow 3 Queue.plist" in the Preferences folder (start-up sets where that is).
std::filesystem::path QueueFilePath();

// The element as the queue file keeps it: no password, neither its own nor inside a URL.
Value ItemToDictionary(const DownloadQueueElement& element);
// A new element from the file's dictionary, its passwords from the file (older files) or the
// keychain; none for an entry without a usable URL.
std::unique_ptr<DownloadQueueElement> ItemFromDictionary(const Dictionary& dict);
// An element that no container holds and the history does not keep joins My Downloads.
void ReattachOrphanItem(DownloadQueueElement& element);

// Builds the elements, the queue order and the folders from the queue file.
void LoadQueueFile();
// The queue file is written by a worker from a snapshot the main thread takes, one write at a
// time in the order of the snapshots, each replacing the file atomically. A failed write keeps
// the old file, reports, and marks the queue dirty again.
//
// Snapshot now, and back when it is written (the quit save, which waits for any save already
// under way first).
void SaveQueueFile();
// Snapshot now; the worker writes it.
void SaveQueueFileSoon();
// A save within the save delay (about a second); changes until then join it.
void ScheduleQueueSave();
// Back when every snapshot taken so far is written.
void WaitForQueueFile();
void SetQueueSaveDelay(std::chrono::milliseconds delay);
// The worker keeps what a write allocated for the next one until it has had nothing to write
// for this long, then gives it back to the system.
inline constexpr std::chrono::seconds kQueueSaveMemoryKept{5};

// How the file's bytes are written; tests put a failing writer in. None restores the
// atomic replace.
using QueueFileWriter = std::function<OSStatus(const std::filesystem::path&, std::string_view)>;
void SetQueueFileWriter(QueueFileWriter writer);

}  // namespace zl

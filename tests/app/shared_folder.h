#pragma once

// A copy that shares a folder holding one finished download with one account, set up before the
// copy starts: the queue file and the preferences of the sandbox home.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/prefs/preferences.h"
#include "platform/values/value.h"
#include "queue/add_urls.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/queue_file.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/support/files.h"

namespace zl {

// The preference "Users" with the one account `user`, who may list and fetch `folders` and,
// when `canUpload`, upload.
inline Value OneUserSharing(const std::string& user, const std::string& password,
                            const std::vector<std::uint32_t>& folders, bool canUpload) {
    Array uids;
    for (const std::uint32_t uid : folders) {
        uids.push_back(Value::Int64(uid));
    }
    const Dictionary users{
        {user, Value::MakeDictionary({{"auth", Value::Data(EncodePassword(password, user))},
                                      {"access", Value::MakeArray(uids)},
                                      {"dlAccess", Value::MakeArray(uids)},
                                      {"canUpload", Value::Boolean(canUpload)}})}};
    return Value::MakeDictionary(CopyUsersForPrefs(users));
}

// The preference "Users" in which `user` may list and fetch `folders`, and upload nothing.
inline Value FetchingUsers(const std::string& user, const std::string& password,
                           const std::vector<std::uint32_t>& folders) {
    return OneUserSharing(user, password, folders, false);
}

// This process's preferences (and so a copy started from its home) share on `port`, not
// starting the queue, with `user` who may list and fetch `folders`. The caller adds its own
// settings and synchronises.
inline void ShareFoldersWith(PreferenceDomain& preferences, const std::string& user,
                             const std::string& password, std::int64_t port,
                             const std::vector<std::uint32_t>& folders) {
    preferences.SetMultiple({{"Users", FetchingUsers(user, password, folders)},
                             {"Start On Launch", Value::Boolean(false)},
                             {"Share Folders", Value::Boolean(true)},
                             {"Share port", Value::Int64(port)}});
}

// Queues `file` as the finished download of `url`, puts it in a new folder and saves the queue
// file; the download's UID.
inline std::uint32_t SaveQueueWithFolderedFile(const std::string& url,
                                               const std::filesystem::path& file,
                                               std::uint32_t folderUID,
                                               const std::string& folderName, bool shared) {
    AddURLOptions options;
    options.show = false;
    const auto mirrors = CreateMirrorListFromText(url, std::nullopt);
    EXPECT_TRUE(mirrors) << url;
    DownloadQueueElement* element =
        mirrors ? FindElement(AddURLsToQueue(*mirrors, options)) : nullptr;
    if (!element) {
        ADD_FAILURE() << url << " was not queued";
        return 0;
    }
    RecordFinishedFile(*element, file);  // followed when renamed, as a download's
    CreateFolder(folderUID, folderName);
    if (shared) {
        FindFolder(folderUID)->flags = kFolderSharedFlag;
    }
    AddItemToFolder(*element, folderUID);
    SaveQueueFile();
    WaitForQueueFile();
    return element->uid;
}

// Writes `bytes` to `file` and saves it as a foldered download (SaveQueueWithFolderedFile).
inline std::uint32_t SaveQueueWithFolderedDownload(const std::string& url,
                                                   const std::filesystem::path& file,
                                                   const std::string& bytes,
                                                   std::uint32_t folderUID,
                                                   const std::string& folderName, bool shared) {
    std::filesystem::create_directories(file.parent_path());
    test::WriteWholeFile(file, bytes);
    return SaveQueueWithFolderedFile(url, file, folderUID, folderName, shared);
}

}  // namespace zl

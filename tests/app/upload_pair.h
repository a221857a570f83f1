#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/prefs/preferences.h"
#include "platform/values/keyed_archive.h"
#include "sharing/sharing_passwords.h"
#include "sharing/upload_items.h"
#include "sharing/uploads_archive.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"

namespace zl {

// The settings with which a receiving copy shares on `port` and lets `user` upload into
// `incoming`.
inline Dictionary IncomingFolderSharing(const std::string& user, const std::string& password,
                                        std::int64_t port, const std::filesystem::path& incoming) {
    return {{"Users", OneUserSharing(user, password, {}, true)},
            {"Start On Launch", Value::Boolean(false)},
            {"Share Folders", Value::Boolean(true)},
            {"Share port", Value::Int64(port)},
            {"last upload folder path", Value::String(incoming.string())}};
}

// This process's preferences (and so a receiving copy started from its home) share on `port`
// and let `user` upload into `incoming`. The caller adds its own settings and synchronises.
inline void ShareIncomingFolderForUploads(PreferenceDomain& preferences, const std::string& user,
                                          const std::string& password, std::int64_t port,
                                          const std::filesystem::path& incoming) {
    preferences.SetMultiple(IncomingFolderSharing(user, password, port, incoming));
}

// `sender` finds one waiting upload of `source` to `target` (an address, or a service name) in its
// uploads archive when it starts, as if its user had sent it; the password is in the keychain both
// copies use.
inline TransferUUID QueueWaitingUpload(const SecondCopy& sender,
                                       const std::filesystem::path& source,
                                       const std::string& target, const std::string& user,
                                       const std::string& password, bool bonjourTarget = false) {
    CreateUpload(*FileRef::Create(source), target, user, password, bonjourTarget);
    EXPECT_EQ(QueueOrder().size(), 1u);
    const TransferUUID uuid = QueueOrder().front()->Uid();
    EXPECT_EQ(KeepSharingPassword(kUploadPasswordService, user + "@" + target, password), noErr);
    std::filesystem::create_directories(sender.PreferencesFolder());
    EXPECT_EQ(WriteKeyedArchiveFile(sender.PreferencesFolder() / kUploadsArchiveName,
                                    EncodeUploadsArchive()),
              noErr);
    UploadQueueTable().clear();
    QueueOrder().clear();
    return uuid;
}

}  // namespace zl

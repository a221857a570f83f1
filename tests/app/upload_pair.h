#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/services.h"
#include "platform/prefs/preferences.h"
#include "platform/values/keyed_archive.h"
#include "sharing/sharing_passwords.h"
#include "sharing/upload_items.h"
#include "sharing/uploads_archive.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/null_services.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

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

// This process's home becomes the receiving copy's, `b`: `user` may upload into `incoming`, with
// `more` settings; true once it listens on both ports.
inline bool StartReceivingCopy(test::ChildProcess& b, const std::string& user,
                               const std::string& password, std::uint16_t port,
                               const std::filesystem::path& incoming, const Dictionary& more = {}) {
    std::filesystem::create_directories(incoming);
    PreferenceDomain& preferences = Preferences();
    ShareIncomingFolderForUploads(preferences, user, password, port, incoming);
    preferences.SetMultiple(more);
    return preferences.Synchronize() == noErr &&
           b.Start({ZEPHLOW3_BINARY}, test::SandboxRoot() / "b.out") &&
           test::WaitUntil(
               [&] { return test::ListensOn(b.Pid(), port) && test::ListensOn(b.Pid(), port + 1); },
               std::chrono::seconds(60));
}

// Whether `arrived` reaches `size` bytes within `wait`.
inline bool Arrives(const std::filesystem::path& arrived, std::int64_t size,
                    std::chrono::seconds wait) {
    return test::WaitUntil(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(arrived, error) == static_cast<std::uintmax_t>(size);
        },
        wait);
}

// This process's copy starts neither queue and shares nothing: uploads start only when the
// test starts them.
inline void StartNoQueueAndShareNothing() {
    PreferenceDomain& preferences = Preferences();
    preferences.SetMultiple({{"Start On Launch", Value::Boolean(false)},
                             {"start ul on launch", Value::Boolean(false)},
                             {"start ul if connected", Value::Boolean(false)},
                             {"Share Folders", Value::Boolean(false)}});
    ASSERT_EQ(preferences.Synchronize(), noErr);
}

// The uid of the one upload in an uploads archive; none while there is none.
inline std::optional<std::string> ArchivedUpload(const std::filesystem::path& archive) {
    Value root;
    if (ReadKeyedArchiveFile(archive, root) != noErr || !root.AsDictionary()) {
        return std::nullopt;
    }
    const Dictionary* objects = FindDictionary(*root.AsDictionary(), "objects");
    if (!objects || objects->size() != 1) {
        return std::nullopt;
    }
    return objects->begin()->first;
}

// The archived state of the one upload in an uploads archive's root; none while there is none.
inline std::optional<std::int64_t> ArchivedUploadState(const Value& root) {
    const Dictionary* objects =
        root.AsDictionary() ? FindDictionary(*root.AsDictionary(), "objects") : nullptr;
    const ArchivedObject* upload =
        objects && objects->size() == 1 ? objects->begin()->second.AsObject() : nullptr;
    return upload ? FindInteger(upload->keys, "state") : std::nullopt;
}

inline std::optional<std::int64_t> ArchivedUploadState(const std::filesystem::path& archive) {
    Value root;
    return ReadKeyedArchiveFile(archive, root) == noErr ? ArchivedUploadState(root) : std::nullopt;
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

// This process's home is B's, the receiving copy, on port_ and the port after it; A, the sending
// copy, neither shares nor starts its queue on its own. Both keep their passwords in keychain_.
class UploadPairTest : public ::testing::Test {
  protected:
    // B runs, `user` may upload into incoming_, and A's settings are written.
    void StartReceiver(const std::string& user, const std::string& password) {
        ASSERT_TRUE(keychain_.Ok());
        InstallServices(NullServices());
        ASSERT_TRUE(StartReceivingCopy(b_, user, password, port_, incoming_));
        a_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
    }
    void TearDown() override {
        b_.Stop();
        InstallServices(NullServices());
    }

    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeSharingPorts();
    std::filesystem::path incoming_ = test::SandboxRoot() / "incoming";
    test::ChildProcess b_;
    SecondCopy a_{test::SandboxRoot() / "a"};
};

}  // namespace zl

/*
 * Converts the account table into editable rows for the File Sharing pane and back again. Each row
 * owns private copies of the shareable folders, whose view and download flags stand for the
 * account's access lists. Edits stay in the rows until CommitSharingUsers replaces the whole core
 * table, so an account without a row is gone after a commit. Passwords travel as encoded data
 * together with the name they were encoded for, which lets a row be renamed freely before the
 * commit.
 */
#include "cocoa/sharing_user_rows.h"

#include <algorithm>

#include "core/containers.h"
#include "core/preferences.h"
#include "platform/gui/localized_strings.h"
#include "queue/folders.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"

namespace zl {

namespace {

constexpr std::uint32_t kHighestContainer = 0xFFFFF;
constexpr const char* kGuestName = "Guest";

bool ListHolds(const Dictionary& record, std::string_view key, std::uint32_t uid) {
    const Array* uids = FindArray(record, key);
    return uids && std::any_of(uids->begin(), uids->end(), [uid](const Value& v) {
               // Comparing as 32 unsigned bits lets a uid stored as a negative number match:
               // -2147483647 equals 0x80000001. An entry that is no integer counts as 0xFFFFFFFF,
               // and a record without the list grants nothing.
               return static_cast<std::uint32_t>(v.AsInteger().value_or(-1)) == uid;
           });
}

Value FolderUIDsWhere(const FolderList& folders, bool (Folder::*flag)() const) {
    Array uids;
    for (const auto& folder : folders) {
        if (((*folder).*flag)()) {
            uids.push_back(Value::Int64(folder->uid()));
        }
    }
    return Value::MakeArray(std::move(uids));
}

FolderList CopyOf(const FolderList& shareable) {
    FolderList copy;
    for (const auto& folder : shareable) {
        // The rights are flags on the Folder objects themselves, so rows sharing one object would
        // change each other's rights.
        copy.push_back(folder->copy());
    }
    return copy;
}

}  // namespace

void SharingUserRow::setName(std::string name) {
    // The old value must be read before the assignment, since the change notice carries both the
    // old and the new one. The other setters follow the same order.
    const Value old = ValueForKey("name");
    name_ = std::move(name);
    DidChangeValue("name", old, ValueForKey("name"));
}

void SharingUserRow::setQuota(std::int32_t quota) {
    const Value old = ValueForKey("quota");
    quota_ = quota;
    DidChangeValue("quota", old, ValueForKey("quota"));
}

void SharingUserRow::setCanUpload(bool canUpload) {
    const Value old = ValueForKey("canUpload");
    canUpload_ = canUpload;
    DidChangeValue("canUpload", old, ValueForKey("canUpload"));
}

void SharingUserRow::keepAuth(std::optional<Bytes> auth, std::string encodedFor) {
    keptAuth_ = std::move(auth);
    keptAuthName_ = std::move(encodedFor);
    // Taking over a stored password drops a typed one, so setPassword has to come after keepAuth
    // to have an effect.
    typedPassword_.reset();
}

void SharingUserRow::setPassword(std::string password) {
    typedPassword_ = std::move(password);
}

std::optional<Bytes> SharingUserRow::authForCommit() const {
    // A typed password wins over the kept one, even when it is empty, and is encoded with the name
    // the row has now, so a rename after typing needs no extra step.
    if (typedPassword_) {
        return EncodePassword(*typedPassword_, name_);
    }
    // With nothing kept, none is returned whatever the name is. Otherwise, data kept for "ann" in
    // a row now named "bob" is decoded with "ann" and encoded with "bob" below.
    if (!keptAuth_ || keptAuthName_ == name_) {
        return keptAuth_;
    }
    // The transform is keyed by the name: a renamed account's password is encoded again.
    return EncodePassword(DecodePassword(*keptAuth_, keptAuthName_), name_);
}

Value SharingUserRow::ValueForKey(std::string_view key) const {
    if (key == "name") {
        return Value::String(name_);
    }
    if (key == "quota") {
        return Value::Int32(quota_);
    }
    if (key == "canUpload") {
        return Value::Boolean(canUpload_);
    }
    return Value();
}

void SharingUserRow::SetValueForKey(std::string_view key, Value value) {
    if (key == "name") {
        const std::string* name = value.AsString();
        // A value of the wrong type is not refused: the name becomes empty, and "canUpload" below
        // becomes false. Unknown keys are ignored.
        setName(name ? *name : std::string());
    } else if (key == "quota") {
        setQuota(gui::IntegerValueOf(value));
    } else if (key == "canUpload") {
        setCanUpload(value.AsBoolean().value_or(false));
    }
}

FolderList ShareableFolders() {
    FolderList list;
    gFolders.With([&](const FolderTable& table) {
        for (const auto& [uid, folder] : table) {
            // Uids up to 0xFFFFF are containers and are left out, except for the received files;
            // 0x100000 is the first uid taken as a user folder.
            if (uid > kHighestContainer) {
                list.push_back(std::make_shared<Folder>(folder->name, uid));
            } else if (uid == kReceivedFilesContainer) {
                list.push_back(
                    std::make_shared<Folder>(gui::LocalizedString("Received Files"), uid));
            }
        }
    });
    return list;
}

SharingUserRows UserRowsFromTable(const Dictionary& users, const FolderList& shareable) {
    SharingUserRows rows;
    for (const auto& [name, value] : users) {
        const Dictionary* record = value.AsDictionary();
        // A malformed record gets no row and therefore disappears from the table at the next
        // commit.
        if (!record) {
            continue;
        }
        auto row = std::make_shared<SharingUserRow>(name);
        const Bytes* auth = FindData(*record, "auth");
        row->keepAuth(auth ? std::optional<Bytes>(*auth) : std::nullopt, name);
        // The step through 32 unsigned bits reads a quota stored as 4294967295 as -1, the same "no
        // quota" that a missing entry gives.
        row->setQuota(static_cast<std::int32_t>(
            static_cast<std::uint32_t>(FindInteger(*record, "quota").value_or(-1))));
        // A stored account without this entry may not upload, although a newly made row starts
        // with the right.
        row->setCanUpload(FindBoolean(*record, "canUpload").value_or(false));
        row->folders() = CopyOf(shareable);
        for (const auto& folder : row->folders()) {
            folder->setView(ListHolds(*record, "access", folder->uid()));
            if (ListHolds(*record, "dlAccess", folder->uid())) {
                folder->setDownloadFrom(true);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

SharingUserRows setUsersFromPrefs() {
    // The table is copied out first, so the folder table is read without staying inside the access
    // to the accounts.
    const Dictionary users = gSharingUsers.With([](const Dictionary& table) { return table; });
    return UserRowsFromTable(users, ShareableFolders());
}

void AddUser(SharingUserRows& rows, const std::string& name, const std::string& password,
             const FolderList& shareable) {
    const auto existing = std::find_if(rows.begin(), rows.end(),
                                       [&](const auto& row) { return row->name() == name; });
    if (existing != rows.end()) {
        (*existing)->setPassword(password);
        return;
    }
    auto row = std::make_shared<SharingUserRow>(name);
    row->folders() = CopyOf(shareable);
    for (const auto& folder : row->folders()) {
        if (folder->uid() == kReceivedFilesContainer) {
            folder->setDownloadFrom(true);
        }
    }
    row->setPassword(password);
    rows.push_back(std::move(row));
}

Dictionary SharingUsersFromRows(const SharingUserRows& rows) {
    Dictionary users;
    for (const auto& row : rows) {
        Dictionary record{{"access", FolderUIDsWhere(row->folders(), &Folder::view)},
                          {"dlAccess", FolderUIDsWhere(row->folders(), &Folder::downloadFrom)},
                          {"quota", Value::Int64(row->quota())},
                          {"canUpload", Value::Boolean(row->canUpload())}};
        // Without a password the key is left out entirely, not stored empty, so that the two cases
        // can be told apart later.
        if (std::optional<Bytes> auth = row->authForCommit()) {
            record.insert_or_assign("auth", Value::Data(std::move(*auth)));
        }
        users.insert_or_assign(row->name(), Value::MakeDictionary(std::move(record)));
    }
    return users;
}

Value CommitSharingUsers(const SharingUserRows& rows) {
    // The new table is built and copied within one access, so the preferences value below matches
    // exactly what was put in place.
    const Dictionary users = gSharingUsers.With([&](Dictionary& table) {
        table = SharingUsersFromRows(rows);
        return table;
    });
    Value stored = Value::MakeDictionary(CopyUsersForPrefs(users));
    // Runs after the replacement, so the marks follow the new rights and not the old ones.
    UpdateSharedFolderMarks();
    return stored;
}

void ConfigureUsersArrayController(gui::ArrayController<SharingUserRow>& controller) {
    controller.canRemove = [](const gui::ArrayController<SharingUserRow>& users) {
        const auto selected = users.SelectedObjects();
        // The first selected row in the list's order, as the pane shows it.
        return !selected.empty() && selected.front()->name() != kGuestName;
    };
}

}  // namespace zl

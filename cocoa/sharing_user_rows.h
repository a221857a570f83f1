#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/preference_items.h"
#include "platform/gui/array_controller.h"

namespace zl {

using FolderList = std::vector<std::shared_ptr<Folder>>;

// One account of the File Sharing pane. Its password stays in the form the account table keeps
// ("auth"); a password the user types is held in clear only until the commit encodes it.
class SharingUserRow : public gui::KeyValueCoding {
  public:
    explicit SharingUserRow(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    std::int32_t quota() const { return quota_; }  // -1: none
    bool canUpload() const { return canUpload_; }
    FolderList& folders() { return folders_; }
    const FolderList& folders() const { return folders_; }
    void setName(std::string name);
    void setQuota(std::int32_t quota);
    void setCanUpload(bool canUpload);

    // The account's password as the table holds it, encoded with `encodedFor`; none when the
    // keychain could not give it.
    void keepAuth(std::optional<Bytes> auth, std::string encodedFor);
    // A password typed in a sheet.
    void setPassword(std::string password);
    // The "auth" the commit stores under the row's name; none keeps the keychain's item as it
    // is.
    std::optional<Bytes> authForCommit() const;

    // Keys "name", "quota", "canUpload".
    Value ValueForKey(std::string_view key) const override;
    void SetValueForKey(std::string_view key, Value value) override;

  private:
    std::string name_;
    std::int32_t quota_ = -1;
    bool canUpload_ = true;
    FolderList folders_;
    std::optional<Bytes> keptAuth_;
    std::string keptAuthName_;
    std::optional<std::string> typedPassword_;
};

using SharingUserRows = std::vector<std::shared_ptr<SharingUserRow>>;

// The shareable folders with every right off: each user folder of the core's folder table and
// the incoming folder ("Received Files") when the table has it, in the table's order.
FolderList ShareableFolders();

// The rows of the accounts (name -> {"auth", "access", "dlAccess", "quota", "canUpload"}), each
// with a copy of `shareable` whose rights come from "access" and "dlAccess".
SharingUserRows UserRowsFromTable(const Dictionary& users, const FolderList& shareable);
// The same from the core's account table.
SharingUserRows setUsersFromPrefs();

// The end of the add-user sheet: an existing name (exact) only gets the new password; a new one
// is appended with no quota, the right to upload, and the incoming folder seen and fetchable.
void AddUser(SharingUserRows& rows, const std::string& name, const std::string& password,
             const FolderList& shareable);

// The account table the rows make (a later row of a name replaces an earlier one).
Dictionary SharingUsersFromRows(const SharingUserRows& rows);
// The commit's step: replaces the core's table inside its region and recomputes the shared
// marks of the folders; the "Users" value for the preferences (passwords to the keychain only).
Value CommitSharingUsers(const SharingUserRows& rows);

// The user list refuses to remove the selection when its first row is "Guest".
void ConfigureUsersArrayController(gui::ArrayController<SharingUserRow>& controller);

}  // namespace zl

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/array_controller.h"
#include "platform/gui/key_value.h"

namespace zl {

// One scheme of a saved password. There are exactly three, shared for the life of the process.
class PasswordType {
  public:
    PasswordType(std::string title, std::int32_t type) : title_(std::move(title)), type_(type) {}
    const std::string& title() const { return title_; }
    std::int32_t type() const { return type_; }

    // http (0), ftp (1), https (2), in that order.
    static const std::vector<const PasswordType*>& allPasswordTypes();
    // The shared type with that number; none for any other number.
    static const PasswordType* passwordTypeForType(std::int32_t type);

  private:
    std::string title_;
    std::int32_t type_;
};

// One row of the Passwords pane. The row never keeps a saved password in clear: the password
// stays in the saved-password table (whose entry the row names by its host and scheme) until
// the user types a new one, which the row holds only until the commit.
class PasswordItem : public gui::KeyValueCoding {
  public:
    PasswordItem();

    const std::string& server() const { return server_; }
    const std::string& username() const { return username_; }
    bool neveruse() const { return neveruse_; }
    const PasswordType* type() const { return type_; }
    void setServer(std::string server);
    void setUsername(std::string username);
    void setNeveruse(bool neveruse);
    void setType(const PasswordType* type);
    // A password the user typed; it replaces the kept one at the commit.
    void setPassword(std::string password);
    const std::optional<std::string>& typedPassword() const { return typedPassword_; }

    // The saved entry this row was made from: its host field and scheme.
    struct Origin {
        std::string host;
        std::string scheme;
    };
    void setOrigin(Origin origin) { origin_ = std::move(origin); }
    const std::optional<Origin>& origin() const { return origin_; }

    // Keys "server", "username", "neveruse" (Boolean), "type" (the scheme number) and
    // "password" (only a typed one; a kept password is never answered), "hasPassword" (a
    // non-empty typed one, or else a kept one).
    Value ValueForKey(std::string_view key) const override;
    void SetValueForKey(std::string_view key, Value value) override;

  private:
    void Changed(std::string_view key, const Value& old);

    std::string server_;
    std::string username_;
    bool neveruse_ = false;
    const PasswordType* type_;
    std::optional<std::string> typedPassword_;
    std::optional<Origin> origin_;
};

// One download filter row.
class FilterItem : public gui::KeyValueCoding {
  public:
    FilterItem() = default;
    // Keeps the extensions as given, not parsed.
    FilterItem(std::string name, std::vector<std::string> extensions, bool relative);

    const std::optional<std::string>& folderName() const { return folderName_; }
    void setFolderName(std::optional<std::string> name);
    // The extensions joined by "; ".
    std::string extensions() const;
    // Parses a typed list: blanks and line ends anywhere are deleted, pieces split at ";" get a
    // leading "." when they lack one, and empty pieces and a lone "." are dropped.
    void setExtensions(std::string_view typed);
    const std::optional<std::vector<std::string>>& extensionsArray() const { return extensions_; }
    bool nameIsRelativeToDownloadFolder() const { return relative_; }
    void setNameIsRelativeToDownloadFolder(bool relative);
    std::string description() const;

    // Same names and joined extensions in the same order; the relative flag takes no part.
    static bool filterArray(const std::vector<std::shared_ptr<FilterItem>>& a,
                            const std::vector<std::shared_ptr<FilterItem>>& b);

    // Keys "folderName", "extensions" (the joined text), "nameIsRelativeToDownloadFolder".
    Value ValueForKey(std::string_view key) const override;
    void SetValueForKey(std::string_view key, Value value) override;
    // "folderName": trimmed; one leading dot dropped; an empty name refused; a name of a filter
    // that is not relative gets "~/" unless it starts with "~" or "/"; a name the open window's
    // list holds already (this row included) refused.
    std::optional<gui::ValidationError> ValidateValueForKey(std::string_view key,
                                                            Value& proposed) const override;

  private:
    std::optional<std::string> folderName_;
    std::optional<std::vector<std::string>> extensions_;
    bool relative_ = true;
};

// One folder as granted to one sharing user. Downloading implies listing: withdrawing the view
// withdraws the download, and granting the download grants the view.
class Folder : public gui::KeyValueCoding {
  public:
    Folder(std::string name, std::uint32_t uid) : uid_(uid), name_(std::move(name)) {}
    // A copy has the name and UID and neither right.
    std::shared_ptr<Folder> copy() const { return std::make_shared<Folder>(name_, uid_); }

    std::uint32_t uid() const { return uid_; }
    const std::string& name() const { return name_; }
    bool view() const { return view_; }
    bool downloadFrom() const { return downloadFrom_; }
    void setView(bool view);
    void setDownloadFrom(bool downloadFrom);

    // Keys "uid", "name", "view", "downloadFrom".
    Value ValueForKey(std::string_view key) const override;
    void SetValueForKey(std::string_view key, Value value) override;

  private:
    void SetFlag(bool& flag, std::string_view key, bool on);

    std::uint32_t uid_;
    std::string name_;
    bool view_ = false;
    bool downloadFrom_ = false;
};

// The add-user sheet's OK button is enabled exactly when the name holds a character that is
// neither white space nor a line end.
bool AddUserSheetAcceptsName(std::string_view name);

// The Passwords pane's list: new rows have the scheme http.
void ConfigurePasswordArrayController(gui::ArrayController<PasswordItem>& controller);

}  // namespace zl

/*
 * Implements the password, filter and folder rows that the preferences edit through string keys.
 * Each setter takes the old value, stores the new one and then reports both, so an observer that
 * reads the row back finds the field already changed. Unknown keys read as an empty value and are
 * ignored when set. Setting a filter's name does not check it: ValidateValueForKey cleans a
 * proposed name and tests it against the open preference lists, and has to be called beforehand.
 */
#include "cocoa/preference_items.h"

#include "cocoa/preference_lists.h"
#include "cocoa/row_values.h"
#include "cocoa/whitespace.h"
#include "platform/gui/localized_strings.h"

namespace zl {

namespace {

constexpr const char* kEmptyFilterName = "A filter may not have an empty name.";
constexpr const char* kDuplicateFilterName = "There is already a filter with that name.";

}  // namespace

bool AddUserSheetAcceptsName(std::string_view name) {
    return !TrimWhitespace(name).empty();
}

// The types are made on first use and stay in place for the rest of the run, so rows can hold bare
// pointers to them. The list comes last because it stores the addresses of the other three.
const std::vector<const PasswordType*>& PasswordType::allPasswordTypes() {
    static const PasswordType http("http", 0);
    static const PasswordType ftp("ftp", 1);
    static const PasswordType https("https", 2);
    static const std::vector<const PasswordType*> all{&http, &ftp, &https};
    return all;
}

const PasswordType* PasswordType::passwordTypeForType(std::int32_t type) {
    for (const PasswordType* candidate : allPasswordTypes()) {
        if (candidate->type() == type) {
            return candidate;
        }
    }
    // An unknown number gives null, and a row whose type is null reads back an empty value for
    // "type".
    return nullptr;
}

PasswordItem::PasswordItem() : type_(PasswordType::passwordTypeForType(0)) {}

// Has to run after the field is assigned, since it reads the new value through ValueForKey.
void PasswordItem::Changed(std::string_view key, const Value& old) {
    DidChangeValue(key, old, ValueForKey(key));
}

void PasswordItem::setServer(std::string server) {
    const Value old = ValueForKey("server");
    server_ = std::move(server);
    Changed("server", old);
}

void PasswordItem::setUsername(std::string username) {
    const Value old = ValueForKey("username");
    username_ = std::move(username);
    Changed("username", old);
}

void PasswordItem::setNeveruse(bool neveruse) {
    const Value old = ValueForKey("neveruse");
    neveruse_ = neveruse;
    Changed("neveruse", old);
}

void PasswordItem::setType(const PasswordType* type) {
    const Value old = ValueForKey("type");
    type_ = type;
    Changed("type", old);
}

void PasswordItem::setPassword(std::string password) {
    const Value old = ValueForKey("password");
    typedPassword_ = std::move(password);
    Changed("password", old);
}

Value PasswordItem::ValueForKey(std::string_view key) const {
    if (key == "server") {
        return Value::String(server_);
    }
    if (key == "username") {
        return Value::String(username_);
    }
    if (key == "neveruse") {
        return Value::Boolean(neveruse_);
    }
    if (key == "type") {
        return type_ ? Value::Int32(type_->type()) : Value();
    }
    if (key == "password") {
        return OptionalString(typedPassword_);
    }
    if (key == "hasPassword") {
        // A typed password decides alone: "abc" gives true, and a typed but empty text gives false
        // even when origin_ is set. Only while nothing has been typed does origin_ answer, and
        // "password" itself then reads as empty.
        return Value::Boolean(typedPassword_ ? !typedPassword_->empty() : origin_.has_value());
    }
    return Value();
}

void PasswordItem::SetValueForKey(std::string_view key, Value value) {
    if (key == "server") {
        setServer(StringOrNone(value).value_or(""));
    } else if (key == "username") {
        setUsername(StringOrNone(value).value_or(""));
    } else if (key == "neveruse") {
        setNeveruse(value.AsBoolean().value_or(false));
    } else if (key == "type") {
        setType(PasswordType::passwordTypeForType(gui::IntegerValueOf(value)));
    } else if (key == "password") {
        setPassword(StringOrNone(value).value_or(""));
    }
}

void ConfigurePasswordArrayController(gui::ArrayController<PasswordItem>& controller) {
    controller.newObject = [] {
        auto row = std::make_shared<PasswordItem>();
        row->setType(PasswordType::passwordTypeForType(0));
        return row;
    };
}

FilterItem::FilterItem(std::string name, std::vector<std::string> extensions, bool relative)
    : folderName_(std::move(name)), extensions_(std::move(extensions)), relative_(relative) {}

void FilterItem::setFolderName(std::optional<std::string> name) {
    const Value old = ValueForKey("folderName");
    folderName_ = std::move(name);
    DidChangeValue("folderName", old, ValueForKey("folderName"));
}

// An absent list reads as "", like an empty one. The separator fits what setExtensions splits at,
// so ".zip; .sit" parses back to the same two extensions.
std::string FilterItem::extensions() const {
    std::string joined;
    for (const std::string& extension : extensions_.value_or(std::vector<std::string>())) {
        joined += (joined.empty() ? "" : "; ") + extension;
    }
    return joined;
}

void FilterItem::setExtensions(std::string_view typed) {
    const Value old = ValueForKey("extensions");
    std::vector<std::string> parsed;
    const std::string compact = DeleteWhitespace(typed);
    std::size_t start = 0;
    // "zip; .sit;" is compacted to the 9 characters "zip;.sit;", whose pieces start at 0, 4 and 9.
    // They become ".zip", ".sit" and, from the empty piece at the end, a bare "." that is dropped.
    // When no semicolon is left, std::min turns npos into the text's size. Empty input makes one
    // pass and stores an empty list, not an absent one.
    while (start <= compact.size()) {
        const std::size_t end = std::min(compact.find(';', start), compact.size());
        std::string piece = compact.substr(start, end - start);
        if (piece.empty() || piece.front() != '.') {
            piece.insert(0, ".");
        }
        if (piece.size() > 1) {
            parsed.push_back(std::move(piece));
        }
        start = end + 1;
    }
    extensions_ = std::move(parsed);
    DidChangeValue("extensions", old, ValueForKey("extensions"));
}

void FilterItem::setNameIsRelativeToDownloadFolder(bool relative) {
    const Value old = ValueForKey("nameIsRelativeToDownloadFolder");
    // The folder name stays as it is; validation reads this flag only when a name is next
    // proposed.
    relative_ = relative;
    DidChangeValue("nameIsRelativeToDownloadFolder", old, Value::Boolean(relative));
}

std::string FilterItem::description() const {
    std::string list = "(";
    for (const std::string& extension : extensions_.value_or(std::vector<std::string>())) {
        list += (list.size() > 1 ? ", " : "") + extension;
    }
    return gui::FormatString("FilterItem name:%@, extensions:%@",
                             {folderName_.value_or("(null)"), list + ")"});
}

bool FilterItem::filterArray(const std::vector<std::shared_ptr<FilterItem>>& a,
                             const std::vector<std::shared_ptr<FilterItem>>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Rows are compared in order. An absent name differs from an empty one, whereas absent and
        // empty extension lists both join to "" and count as equal.
        if (a[i]->folderName_ != b[i]->folderName_ || a[i]->extensions() != b[i]->extensions()) {
            return false;
        }
    }
    return true;
}

Value FilterItem::ValueForKey(std::string_view key) const {
    if (key == "folderName") {
        return OptionalString(folderName_);
    }
    if (key == "extensions") {
        return Value::String(extensions());
    }
    if (key == "nameIsRelativeToDownloadFolder") {
        return Value::Boolean(relative_);
    }
    return Value();
}

void FilterItem::SetValueForKey(std::string_view key, Value value) {
    if (key == "folderName") {
        setFolderName(StringOrNone(value));
    } else if (key == "extensions") {
        setExtensions(StringOrNone(value).value_or(""));
    } else if (key == "nameIsRelativeToDownloadFolder") {
        setNameIsRelativeToDownloadFolder(value.AsBoolean().value_or(false));
    }
}

std::optional<gui::ValidationError> FilterItem::ValidateValueForKey(std::string_view key,
                                                                    Value& proposed) const {
    if (key != "folderName") {
        return std::nullopt;
    }
    std::string name = TrimWhitespace(StringOrNone(proposed).value_or(""));
    if (!name.empty() && name.front() == '.') {
        // A lone dot would leave nothing once dropped, so it is refused as empty. Past this block
        // the name has at least one character, which the front() calls below rely on.
        if (name.size() == 1) {
            return gui::RowValidationError(gui::LocalizedString(kEmptyFilterName));
        }
        name.erase(0, 1);
    } else if (name.empty()) {
        return gui::RowValidationError(gui::LocalizedString(kEmptyFilterName));
    }
    // A name that is not relative is placed under the home folder unless it starts with "~" or
    // "/": ".Music" has become "Music" by now and ends as "~/Music", while "/Volumes/Music" stays
    // as it is.
    if (!relative_ && name.front() != '~' && name.front() != '/') {
        name.insert(0, "~/");
    }
    // Set before the duplicate test, so even a refused name is handed back in its final form, the
    // same form that the test looks up.
    proposed = Value::String(name);
    const PreferenceLists* lists = OpenPreferenceLists();
    if (lists && lists->filterExistsWithName(name)) {
        return gui::RowValidationError(gui::LocalizedString(kDuplicateFilterName));
    }
    return std::nullopt;
}

void Folder::SetFlag(bool& flag, std::string_view key, bool on) {
    const Value old = Value::Boolean(flag);
    flag = on;
    DidChangeValue(key, old, Value::Boolean(on));
}

void Folder::setView(bool view) {
    SetFlag(view_, "view", view);
    // A folder that is not viewed cannot be downloaded from, so this flag goes off too. "view" is
    // reported first, and an observer called at that moment still reads downloadFrom as on.
    if (!view && downloadFrom_) {
        SetFlag(downloadFrom_, "downloadFrom", false);
    }
}

void Folder::setDownloadFrom(bool downloadFrom) {
    SetFlag(downloadFrom_, "downloadFrom", downloadFrom);
    // The same rule from the other side: turning downloading on also turns viewing on, while
    // turning it off leaves view alone.
    if (downloadFrom && !view_) {
        SetFlag(view_, "view", true);
    }
}

Value Folder::ValueForKey(std::string_view key) const {
    if (key == "uid") {
        return Value::Int64(uid_);
    }
    if (key == "name") {
        return Value::String(name_);
    }
    if (key == "view") {
        return Value::Boolean(view_);
    }
    if (key == "downloadFrom") {
        return Value::Boolean(downloadFrom_);
    }
    return Value();
}

void Folder::SetValueForKey(std::string_view key, Value value) {
    // "uid" and "name" can be read by key but not set.
    if (key == "view") {
        setView(value.AsBoolean().value_or(false));
    } else if (key == "downloadFrom") {
        setDownloadFrom(value.AsBoolean().value_or(false));
    }
}

}  // namespace zl

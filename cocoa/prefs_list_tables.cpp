/*
 * Turns the marked placeholders of the preferences window into list tables and runs the sheet for
 * adding an account or changing its password. A placeholder's list name decides its rows, its
 * columns and the names of its buttons. The folders list depends on another one: it shows the
 * folders of the selected account and is refilled when that selection changes. Edits go through
 * the model's array controllers, and the tables are reloaded after changes made from code.
 */
#include "cocoa/prefs_list_tables.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>

#include "cocoa/prefs_window_controller.h"
#include "cocoa/sharing_user_rows.h"
#include "platform/gui/controls.h"
#include "platform/gui/nib.h"
#include "platform/strings/localized_strings.h"

namespace zl {

namespace {

// A widget with this property is a placeholder, and the property's text is the name of the list to
// put there.
constexpr const char* kListProperty = "zephList";
constexpr const char* kSheetNib = "adduser";
constexpr std::int32_t kSheetNameField = 1;
constexpr std::int32_t kSheetPasswordField = 2;
constexpr std::int32_t kSheetOKButton = 3;
constexpr std::int32_t kSheetCancelButton = 4;

using gui::TableCell;
using gui::TableColumn;

TableColumn Column(std::string key, std::string title, TableCell cell = TableCell::kText,
                   int width = 0) {
    TableColumn column;
    column.key = std::move(key);
    column.title = std::move(title);
    column.cell = cell;
    column.width = width;
    return column;
}

TableColumn ReadOnly(TableColumn column) {
    column.editable = false;
    return column;
}

// The column keys must be keys that the row type answers in ValueForKey. The last return serves
// "domains", and would serve a name not listed here as well.
std::vector<TableColumn> ColumnsOf(const std::string& list) {
    if (list == "pluginTypes") {
        return {Column("enabled", "Use", TableCell::kCheckBox, 40),
                Column("typeDescription", "Description", TableCell::kText, 170),
                Column("extension", "Extension", TableCell::kText, 80),
                Column("mimetypes", "MIME Types")};
    }
    if (list == "passwords") {
        TableColumn password = Column("password", "Password", TableCell::kSecret, 70);
        // The "password" key answers only a newly typed password, so a kept one would look like
        // none at all. This second key tells the cell that a password exists without revealing it.
        password.heldKey = "hasPassword";
        TableColumn type = Column("type", "Type", TableCell::kPopUp, 60);
        for (const PasswordType* scheme : PasswordType::allPasswordTypes()) {
            // Each choice pairs the title shown with the scheme number that the row's "type" key
            // uses, so ftp is shown for 1.
            type.choices.push_back({scheme->title(), Value::Int32(scheme->type())});
        }
        return {Column("server", "Server", TableCell::kText, 100),
                Column("username", "User Name", TableCell::kText, 80), std::move(password),
                std::move(type), Column("neveruse", "Never Use", TableCell::kCheckBox)};
    }
    if (list == "filters") {
        return {
            Column("folderName", "Folder", TableCell::kText, 110),
            Column("extensions", "Extensions", TableCell::kText, 170),
            Column("nameIsRelativeToDownloadFolder", "In Download Folder", TableCell::kCheckBox)};
    }
    if (list == "users") {
        return {ReadOnly(Column("name", "Account", TableCell::kText, 150)),
                Column("canUpload", "May Send Files", TableCell::kCheckBox)};
    }
    if (list == "folders") {
        return {ReadOnly(Column("name", "Folder", TableCell::kText, 150)),
                Column("view", "See", TableCell::kCheckBox, 50),
                Column("downloadFrom", "Download", TableCell::kCheckBox)};
    }
    if (list == "domainLimit") {
        return {Column("domain", "Server", TableCell::kText, 200),
                Column("limit", "Downloads", TableCell::kNumber)};
    }
    if (list == "pluginDomains") {
        return {Column("domain", "Domain")};
    }
    return {Column("domain", "Server")};
}

// An unknown name gives null, and Build then leaves the placeholder as it is. The folders come in
// separately because they belong to the selected account and are not one of the window's own
// lists.
std::unique_ptr<gui::TableRows> RowsOf(const std::string& list, PreferenceLists& lists,
                                       gui::ArrayController<Folder>& folders) {
    if (list == "pluginTypes") {
        return gui::RowsOf(lists.pluginTypes);
    }
    if (list == "passwords") {
        return gui::RowsOf(lists.passwords);
    }
    if (list == "filters") {
        return gui::RowsOf(lists.filters);
    }
    if (list == "users") {
        return gui::RowsOf(lists.users);
    }
    if (list == "folders") {
        return gui::RowsOf(folders);
    }
    if (list == "domains") {
        return gui::RowsOf(lists.domains);
    }
    if (list == "domainLimit") {
        return gui::RowsOf(lists.domainLimit);
    }
    if (list == "pluginDomains") {
        return gui::RowsOf(lists.pluginDomains);
    }
    return nullptr;
}

}  // namespace

PreferenceListTables::PreferenceListTables(QWidget* window, PrefsWindowController& model)
    : window_(window), model_(model) {
    folders_.SetSortDescriptors({{"name", true}});
    // The children are gathered once before the loop, so widgets that Build adds are not visited
    // in their turn.
    for (QWidget* placeholder : window->findChildren<QWidget*>()) {
        const QVariant list = placeholder->property(kListProperty);
        if (list.isValid()) {
            Build(placeholder, list.toString().toStdString());
        }
    }
    // Table finds only lists that have been built, so this must come after the loop; it gives null
    // if the window has no such list.
    if (gui::ListTable* users = Table("users")) {
        users->selectionChanged = [this] { ShowFoldersOfSelectedUser(); };
    }
    if (auto* add = qobject_cast<QAbstractButton*>(Button("users", "Add"))) {
        QObject::connect(add, &QAbstractButton::clicked, window_, [this] { ShowAddUserSheet(); });
    }
    if (auto* change = qobject_cast<QAbstractButton*>(Button("users", "ChangePassword"))) {
        QObject::connect(change, &QAbstractButton::clicked, window_,
                         [this] { ShowChangePasswordSheet(); });
    }
    if (auto* defaults = qobject_cast<QAbstractButton*>(Button("pluginTypes", "Defaults"))) {
        QObject::connect(defaults, &QAbstractButton::clicked, window_, [this] {
            model_.setPluginTypesToDefaults();
            Reload();
        });
    }
    // Runs after the controller's own observer (made earlier) has re-enabled the plug-in's types.
    setupTypeObservation_ = model_.defaultsController().Observe(
        "setup type", [this](std::string_view, const Value&, const Value&) {
            if (gui::ListTable* types = Table("pluginTypes")) {
                types->Reload();
            }
        });
    // Sets the starting state: without a selected account the folders list is empty and the
    // password button disabled.
    ShowFoldersOfSelectedUser();
}

PreferenceListTables::~PreferenceListTables() = default;

// Buttons are found by the list name joined to the action, so "users" and "Add" look for
// "usersAdd". The result is null when the window has no such button.
QWidget* PreferenceListTables::Button(const std::string& list, const char* action) const {
    return window_->findChild<QWidget*>(QString::fromStdString(list + action));
}

void PreferenceListTables::Build(QWidget* placeholder, const std::string& list) {
    std::unique_ptr<gui::TableRows> rows = RowsOf(list, model_.lists(), folders_);
    if (!rows) {
        return;
    }
    auto table = gui::ListTable::ReplacePlaceholder(placeholder, std::move(rows), ColumnsOf(list));
    if (!table) {
        return;
    }
    // The accounts are added through the add-user sheet, not as empty rows.
    QWidget* add = list == "users" ? nullptr : Button(list, "Add");
    // A null button is handed on as null, since qobject_cast accepts it. For the accounts this
    // leaves the Add button to the handler set in the constructor.
    table->ConnectButtons(qobject_cast<QAbstractButton*>(add),
                          qobject_cast<QAbstractButton*>(Button(list, "Remove")));
    // Gives the view a name that can be looked up, such as "passwordsTable".
    table->Control().View()->setObjectName(QString::fromStdString(list + "Table"));
    tables_.emplace_back(list, std::move(table));
}

gui::ListTable* PreferenceListTables::Table(std::string_view list) const {
    const auto found = std::find_if(tables_.begin(), tables_.end(),
                                    [&](const auto& entry) { return entry.first == list; });
    return found == tables_.end() ? nullptr : found->second.get();
}

// The folders depend on the selected account, so they are refilled after the other tables have
// been reloaded.
void PreferenceListTables::Reload() {
    for (const auto& [list, table] : tables_) {
        table->Reload();
    }
    ShowFoldersOfSelectedUser();
}

// With several accounts selected only the first one's folders are shown. The table is reloaded
// after the content is replaced, and the password button follows whether there is a selection.
void PreferenceListTables::ShowFoldersOfSelectedUser() {
    const auto selected = model_.lists().users.SelectedObjects();
    folders_.SetContent(selected.empty() ? FolderList() : selected.front()->folders());
    if (gui::ListTable* folders = Table("folders")) {
        folders->Reload();
    }
    if (QWidget* change = Button("users", "ChangePassword")) {
        change->setEnabled(!selected.empty());
    }
}

void PreferenceListTables::ShowAddUserSheet() {
    RunSheet(false);
}

// The check is required: RunSheet reads the first selected account without testing that there is
// one.
void PreferenceListTables::ShowChangePasswordSheet() {
    if (!model_.lists().users.SelectedObjects().empty()) {
        RunSheet(true);
    }
}

// Runs the one sheet in both its uses. It returns at once if a sheet is already up or the nib
// cannot be loaded. Otherwise it opens the sheet without waiting, and SheetEnded does the work
// when OK is pressed.
void PreferenceListTables::RunSheet(bool changingPassword) {
    gui::Nib* nib = gui::GetNibReference(kSheetNib);
    std::unique_ptr<QWidget> loaded;
    if (sheet_ || !nib || nib->LoadWidget("window", loaded) != noErr) {
        return;
    }
    auto* sheet = qobject_cast<QDialog*>(loaded.get());
    if (!sheet) {
        return;
    }
    // Given up only after the cast has succeeded; until then the unique_ptr deletes a widget that
    // is not a dialog. From here the parent window and the delete-on-close attribute see to its
    // end.
    loaded.release();
    // The flags must be passed along with the parent, because setParent without them resets the
    // window flags and would embed the dialog in the window.
    sheet->setParent(window_, Qt::Dialog | Qt::Sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    gui::LocalizeWidgetTexts(sheet);
    auto* name = qobject_cast<QLineEdit*>(gui::FindControl(sheet, {.id = kSheetNameField}));
    auto* ok = gui::FindControl(sheet, {.id = kSheetOKButton});
    if (changingPassword) {
        sheet->setWindowTitle(QString::fromStdString(LocalizedString("Change Password")));
        name->setText(
            QString::fromStdString(model_.lists().users.SelectedObjects().front()->name()));
        // The name shows whose password is being changed and cannot be edited, as SheetEnded goes
        // by the selection and not by this field.
        name->setReadOnly(true);
    } else {
        // The name starts out empty and textChanged is sent only on an edit, so the button has to
        // be disabled here first.
        ok->setEnabled(false);
        QObject::connect(name, &QLineEdit::textChanged, ok, [ok](const QString& text) {
            ok->setEnabled(AddUserSheetAcceptsName(text.toStdString()));
        });
    }
    if (auto* button = qobject_cast<QAbstractButton*>(ok)) {
        QObject::connect(button, &QAbstractButton::clicked, sheet,
                         [this, changingPassword] { SheetEnded(changingPassword); });
    }
    if (auto* cancel =
            qobject_cast<QAbstractButton*>(gui::FindControl(sheet, {.id = kSheetCancelButton}))) {
        QObject::connect(cancel, &QAbstractButton::clicked, sheet, &QDialog::reject);
    }
    sheet_ = sheet;
    sheet->open();
}

// Handles OK for both uses. The texts are read before accept closes the sheet, because closing
// also deletes it. Cancel goes to reject and never comes here, so it changes nothing.
void PreferenceListTables::SheetEnded(bool changingPassword) {
    if (!sheet_) {
        return;
    }
    const std::string name = gui::GetControlText(gui::FindControl(sheet_, {.id = kSheetNameField}));
    const std::string password =
        gui::GetControlText(gui::FindControl(sheet_, {.id = kSheetPasswordField}));
    auto& users = model_.lists().users;
    if (changingPassword) {
        if (const auto selected = users.SelectedObjects(); !selected.empty()) {
            selected.front()->setPassword(password);
        }
    } else if (AddUserSheetAcceptsName(name)) {
        // The rows are changed in a local list and then set as the new content, so that the
        // controller arranges them afresh.
        SharingUserRows rows = users.Content();
        AddUser(rows, name, password, ShareableFolders());
        users.SetContent(rows);
        const auto& arranged = users.ArrangedObjects();
        // Selection indexes count in the sorted order, so the new account has to be looked for
        // there. Adding "bea" to "anna" and "carl" puts it at index 1, although it was not in that
        // place when added.
        for (std::size_t i = 0; i < arranged.size(); ++i) {
            if (arranged[i]->name() == name) {
                users.SetSelectionIndexes({i});
            }
        }
        if (gui::ListTable* table = Table("users")) {
            table->Reload();
        }
        // Called directly so that the folders and the password button match the new selection,
        // whether or not setting it from code reports a change.
        ShowFoldersOfSelectedUser();
    }
    static_cast<QDialog*>(sheet_.data())->accept();
}

}  // namespace zl

#pragma once

// The list tables of the preferences window's panes, each over its list of the window's model:
// the plug-in's MIME table, saved passwords, filters, sharing accounts with the folder rights of
// the selected one, sensitive servers, per-domain limits and the browser's special-cased
// domains; and the File Sharing pane's add-user and change-password sheets.

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "cocoa/preference_items.h"
#include "platform/gui/array_controller.h"
#include "platform/gui/list_table.h"

class QWidget;

namespace zl {

class PrefsWindowController;

class PreferenceListTables {
  public:
    // Puts a table into every placeholder of `window` that names a list ("zephList").
    PreferenceListTables(QWidget* window, PrefsWindowController& model);
    ~PreferenceListTables();
    PreferenceListTables(const PreferenceListTables&) = delete;
    PreferenceListTables& operator=(const PreferenceListTables&) = delete;

    // Shows every list again (after a revert or a reset replaced rows).
    void Reload();
    // The table of a list by its name ("filters", "passwords", "users", "folders", ...); null
    // when the window has none.
    gui::ListTable* Table(std::string_view list) const;

    // The File Sharing pane's sheets; null while none is open.
    void ShowAddUserSheet();
    void ShowChangePasswordSheet();
    QWidget* OpenSheet() const { return sheet_; }

  private:
    void Build(QWidget* placeholder, const std::string& list);
    void ShowFoldersOfSelectedUser();
    void RunSheet(bool changingPassword);
    void SheetEnded(bool changingPassword);
    QWidget* Button(const std::string& list, const char* action) const;

    QWidget* window_;
    PrefsWindowController& model_;
    gui::ArrayController<Folder> folders_;
    std::vector<std::pair<std::string, std::unique_ptr<gui::ListTable>>> tables_;
    QPointer<QWidget> sheet_;
    gui::ObservationToken setupTypeObservation_;
};

}  // namespace zl

// The list tables of the preferences window offscreen: each opens with the stored rows and
// looks as its reference, edits reach the preferences (passwords the keychain) only through OK,
// refused values are shown, and accounts come and change through their sheets.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "cocoa/preferences_window.h"
#include "cocoa/prefs_list_tables.h"
#include "cocoa/prefs_window_controller.h"
#include "cocoa/value_transformers.h"
#include "core/cocoa_bridge.h"
#include "core/containers.h"
#include "core/host_tables.h"
#include "core/log.h"
#include "core/preference_services.h"
#include "core/preferences.h"
#include "core/saved_passwords.h"
#include "core/services.h"
#include "platform/gui/list_table.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/cocoa/windows/preferences_window_fixture.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/main_loop.h"
#include "tests/support/null_services.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

// Drives the list tables of the preferences window through their models, buttons and editors, then
// checks the settings, the stored preferences and the keychain. The fixture stores its rows before
// a window is opened, so the tables start from known contents. The helpers look up the open window
// and its tables by name on each call, so Open must come first and they cannot be used once OK has
// closed the window. Those that act on the window process events afterwards, so the next check
// sees the result.
constexpr std::uint32_t kPhotos = 0x100001;

class PreferenceListPanesTest : public test::PreferencesWindowFixture {
  protected:
    void SetUp() override {
        PreferencesWindowFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked for here.
        if (HasFatalFailure()) {
            return;
        }
        // Puts the log among the sandbox's files, so the searches for leaked passwords cover it
        // too.
        SetLogFile(test::SandboxRoot() / "log.txt");
        StoreRows();
        ASSERT_EQ(Preferences().Synchronize(), noErr);
    }

    // One stored row of each list.
    static void StoreRows() {
        // The stored keys differ from the names of the lists: blackList is shown as "domains",
        // domainLimits as "domainLimit" and the special cased domains as "pluginDomains".
        Preferences().Set("blackList", Value::MakeArray({Value::String("slow.example.org")}));
        Preferences().Set("domainLimits",
                          Value::MakeDictionary({{"busy.example.net", Value::Int32(2)}}));
        UserDefaults::Standard().Set("special cased domains",
                                     Value::MakeArray({Value::String("video.example.com")}));
        UserDefaults::Standard().Set(
            "pluginTypes", Value::MakeArray({Value::MakeDictionary(
                               {{"description", Value::String("Disk image")},
                                {"extension", Value::String("dmg")},
                                {"mimetypes", Value::String("application/x-apple-diskimage")},
                                {"enabled", Value::Boolean(true)}})}));
        // Comes after the values above are set, so that the load finds them.
        LoadPreferences(false);
        LoadFilters(Value());  // the five factory filters
        ResetFolderTables();
        // The name is left empty, yet the sharing pane shows "Received Files" for this folder, so
        // the shown name does not come from the record.
        AddFolder(kReceivedFilesContainer, "");
        AddFolder(kMyDownloadsContainer, "");
        AddFolder(kPhotos, "Photos");
        gSharingUsers.With([](Dictionary& table) {
            table = {
                {"Guest", Value::MakeDictionary(Account("Guest", "", {}))},
                {"dave", Value::MakeDictionary(Account("dave", "kept-3141592653", {kPhotos}))}};
        });
        // The entry holds host and port together, while the server column shows "secure.net"
        // without the port.
        gSavedPasswords.Lock()->entries = {
            *SavedPassword::Make("secure.net:443", "ann", "kept-2718281828", "https", false)};
    }
    static void AddFolder(std::uint32_t uid, std::string name) {
        auto record = MakeDefaultFolderRecord(uid);
        record->name = std::move(name);
        gFolders.Lock()->insert_or_assign(uid, std::move(record));
    }
    // Builds the stored form of an account. The password is encoded with the account's name, so
    // DecodePassword needs the same name to get it back. The uids in access are the folders whose
    // "view" box is ticked for the account.
    static Dictionary Account(const std::string& name, const std::string& password,
                              std::vector<std::uint32_t> access) {
        Array uids;
        for (std::uint32_t uid : access) {
            uids.push_back(Value::Int64(uid));
        }
        return {{"auth", Value::Data(EncodePassword(password, name))},
                {"access", Value::MakeArray(uids)},
                {"dlAccess", Value::MakeArray()},
                {"quota", Value::Int64(-1)},
                {"canUpload", Value::Boolean(false)}};
    }

    static gui::ListTable& Table(std::string_view list) {
        gui::ListTable* table = OpenPreferenceListTables()->Table(list);
        EXPECT_NE(table, nullptr) << list;
        return *table;
    }
    // Makes the index afresh for each use, because an edit can sort a row to another place and
    // leave an older row number pointing at its neighbour.
    static QModelIndex Cell(std::string_view list, std::size_t row, int column) {
        QAbstractItemModel* model = Table(list).Control().View()->model();
        return model->index(static_cast<int>(row), column);
    }
    // As the user's edit hands a cell's text or check box over.
    static void Edit(std::string_view list, std::size_t row, int column, const QVariant& value,
                     int role = Qt::EditRole) {
        // Hands the value straight to the model, with no editor opened. Text goes in under the
        // edit role, while a check box needs Qt::CheckStateRole.
        const QModelIndex index = Cell(list, row, column);
        Table(list).Control().View()->model()->setData(index, value, role);
        test::ProcessEvents();
    }
    static void Click(const char* button) {
        auto* found = OpenPreferencesWindow()->findChild<QPushButton*>(button);
        // The ASSERT leaves Click and not the calling test, which goes on after a missing button.
        ASSERT_NE(found, nullptr) << button;
        found->click();
        test::ProcessEvents();
    }
    // The row the last Add made.
    static std::size_t Added(std::string_view list) {
        // Add leaves the new row selected, and the selection follows the row when its new text
        // sorts it elsewhere. Tests therefore ask again after an edit instead of keeping the first
        // number.
        const auto selection = Table(list).Rows().Selection();
        EXPECT_EQ(selection.size(), 1u) << list;
        return selection.empty() ? 0 : selection.front();
    }
    static std::vector<QMessageBox*> Alerts() {
        std::vector<QMessageBox*> shown;
        for (auto* alert : OpenPreferencesWindow()->findChildren<QMessageBox*>()) {
            // A closed box can still be a child of the window, so the visible ones are what
            // counts.
            if (alert->isVisible()) {
                shown.push_back(alert);
            }
        }
        return shown;
    }
    static void SelectRow(std::string_view list, std::size_t row) {
        QTreeView* view = Table(list).Control().View();
        // Replaces the earlier selection with the whole row, as a plain click would.
        view->selectionModel()->select(
            Cell(list, row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        test::ProcessEvents();
    }

    // Types a password into the row's cell, which shows no echo and starts empty.
    static void TypePassword(std::size_t row, const QString& text) {
        QTreeView* view = Table("passwords").Control().View();
        view->edit(Cell("passwords", row, 2));
        QLineEdit* field = nullptr;
        for (auto* editor : view->findChildren<QLineEdit*>()) {
            // An editor that was closed may linger hidden among the view's children until it is
            // deleted; the visible one is the editor just opened.
            if (editor->isVisible()) {
                field = editor;
            }
        }
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // Holds for a row with a kept password as well: the editor is not filled with the old
        // password or with the dots.
        EXPECT_EQ(field->text(), "");
        QTest::keyClicks(field, text);
        // Return commits the text to the model and closes the editor.
        QTest::keyClick(field, Qt::Key_Return);
        test::ProcessEvents();
    }
};

TEST_F(PreferenceListPanesTest, EachListPaneOpensWithTheStoredRowsAndLooksAsItsReference) {
    const struct {
        std::int32_t pane;
        const char* list;
        std::size_t row;
        const char* key;
        std::string shown;
    } cases[] = {
        {kPluginPane, "pluginTypes", 0, "typeDescription", "Disk image"},
        {kPluginPane, "pluginTypes", 0, "enabled", "0"},  // no installed plug-in claims it
        {kPasswordsPane, "passwords", 0, "server", "secure.net"},
        {kPasswordsPane, "passwords", 0, "username", "ann"},
        {kPasswordsPane, "passwords", 0, "password", gui::kSecretDots},
        {kPasswordsPane, "passwords", 0, "type", "https"},
        {kFiltersPane, "filters", 0, "folderName", "Applications"},
        {kFiltersPane, "filters", 4, "folderName", "Video"},
        {kSharingPane, "users", 0, "name", "Guest"},
        {kSharingPane, "users", 1, "name", "dave"},
        {kSensitivePane, "domains", 0, "domain", "slow.example.org"},
        {kSensitivePane, "domainLimit", 0, "domain", "busy.example.net"},
        {kSensitivePane, "domainLimit", 0, "limit", "2"},
        {kBrowserPane, "pluginDomains", 0, "domain", "video.example.com"},
    };
    QWidget* window = Open(kPluginPane);
    ASSERT_NE(window, nullptr);
    // A fixed size, as the grabbed pictures are compared with stored ones.
    window->resize(640, 480);
    for (const auto& c : cases) {
        // The tables of the other panes are read while the plug-in pane is showing; their panes
        // need not be selected first.
        EXPECT_EQ(Table(c.list).CellText(c.row, c.key), c.shown) << c.list << " " << c.key;
    }
    // The folders are those of the selected account.
    SelectRow("users", 1);
    // The access list of dave holds the uid of Photos alone, so this folder is ticked and Received
    // Files below is not.
    EXPECT_EQ(Table("folders").CellText(0, "name"), "Photos");
    EXPECT_EQ(Table("folders").CellText(0, "view"), "1");
    EXPECT_EQ(Table("folders").CellText(1, "name"), "Received Files");
    EXPECT_EQ(Table("folders").CellText(1, "view"), "0");
    SelectRow("users", 0);  // the pictures show nothing selected but Guest
    for (const std::int32_t pane :
         {kPluginPane, kPasswordsPane, kFiltersPane, kSharingPane, kSensitivePane, kBrowserPane}) {
        SelectPreferencesPane(pane);
        // The tab widget is found whichever pane is showing, so setting it on each pass needs no
        // special case for one pane.
        window->findChild<QTabWidget*>("sharingTabs")->setCurrentIndex(1);
        test::ProcessEvents();
        EXPECT_TRUE(test::MatchesReference(
            test::Grab(window),
            test::CocoaReference("preferences_list_pane_" + std::to_string(pane))))
            << pane;
    }
}

TEST_F(PreferenceListPanesTest, TableEditsReachThePreferencesOnlyThroughOK) {
    ASSERT_NE(Open(kSensitivePane), nullptr);
    Click("domainsAdd");
    Edit("domains", Added("domains"), 0, "cdn.example.com");
    Click("domainLimitAdd");
    Edit("domainLimit", Added("domainLimit"), 0, "big.example.com");
    // The limit goes in after the domain, with the row looked up again in case the name has moved
    // it.
    Edit("domainLimit", Added("domainLimit"), 1, "3");
    Click("pluginDomainsAdd");
    Edit("pluginDomains", Added("pluginDomains"), 0, "media.example.com");
    Click("filtersAdd");
    Edit("filters", Added("filters"), 0, "Archives");
    // Mixed on purpose: the first extension lacks its dot and the second follows a space. They are
    // stored as ".7z" and ".rar".
    Edit("filters", Added("filters"), 1, "7z; .rar");
    Edit("users", 1, 1, Qt::Checked, Qt::CheckStateRole);  // dave may send files
    SelectRow("pluginTypes", 0);
    Click("pluginTypesRemove");
    // All the edits are made by now, and the stored list still has its one old row.
    EXPECT_EQ(Preferences().Copy("blackList"),
              Value::MakeArray({Value::String("slow.example.org")}));

    Click("ok");
    EXPECT_EQ(OpenPreferencesWindow(), nullptr);
    EXPECT_EQ(
        Preferences().Copy("blackList"),
        Value::MakeArray({Value::String("slow.example.org"), Value::String("cdn.example.com")}));
    // The map is ordered by domain, so "big" comes before "busy" although it was added later. The
    // two array lists checked around it keep the order of adding.
    EXPECT_EQ(gSettings.domainLimits, (std::map<std::string, std::int32_t>{
                                          {"big.example.com", 3}, {"busy.example.net", 2}}));
    EXPECT_EQ(
        UserDefaults::Standard().Object("special cased domains"),
        Value::MakeArray({Value::String("video.example.com"), Value::String("media.example.com")}));
    // Five factory filters and the new one. It is stored last, although the table sorts its rows
    // by name.
    ASSERT_EQ(gFilters.size(), 6u);
    EXPECT_EQ(gFilters.back()->name, "Archives");
    EXPECT_EQ(gFilters.back()->extensions, (std::vector<std::string>{".7z", ".rar"}));
    // Reads the accounts back from the stored value and not from the table in memory, so the tick
    // must have been written.
    const Dictionary accounts = LoadSharingUsers(Preferences().Copy("Users"));
    EXPECT_EQ(FindBoolean(*FindDictionary(accounts, "dave"), "canUpload"), true);
    // Removing the last row stores an empty array, which is not the same as having no value under
    // the key.
    EXPECT_EQ(UserDefaults::Standard().Object("pluginTypes"), Value::MakeArray());
}

// The cell editor open in the list, if any.
QLineEdit* OpenEditor(std::string_view list) {
    QTreeView* view = OpenPreferenceListTables()->Table(list)->Control().View();
    // Qt makes cell editors children of the viewport, so the search starts there. Without a
    // visible editor the result is null.
    for (auto* editor : view->viewport()->findChildren<QLineEdit*>()) {
        if (editor->isVisible()) {
            return editor;
        }
    }
    return nullptr;
}

TEST_F(PreferenceListPanesTest, TabWalksTheCellsOfTheEditedRowWhereverItsNameSortsIt) {
    ASSERT_NE(Open(kFiltersPane), nullptr);
    Click("filtersAdd");
    QLineEdit* editor = OpenEditor("filters");
    ASSERT_NE(editor, nullptr) << "Add opens the new row's name";
    QTest::keyClicks(editor, "Books");
    // Tab does three things here: it commits "Books", lets the table sort the row to its new
    // place, and opens the next cell.
    QTest::keyClick(editor, Qt::Key_Tab);
    test::ProcessEvents();
    // Sorted by name, the new row now sits second, behind Applications.
    const std::size_t books = 1;
    ASSERT_EQ(Table("filters").CellText(books, "folderName"), "Books");
    // The selection and the current index are separate in Qt, and both must move with the row; the
    // current index is where keyboard moves start from.
    EXPECT_EQ(Table("filters").Rows().Selection(), std::vector<std::size_t>{books});
    EXPECT_EQ(Table("filters").Control().View()->currentIndex().row(), static_cast<int>(books));
    // Tab closed the earlier editor, so the old pointer must not be used again.
    editor = OpenEditor("filters");
    ASSERT_NE(editor, nullptr) << "Tab opens the extensions of the same row";
    QTest::keyClicks(editor, ".epub");
    // Shift-Tab commits the extensions before it moves back, which is why they survive the Escape
    // below.
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ShiftModifier);
    test::ProcessEvents();
    editor = OpenEditor("filters");
    ASSERT_NE(editor, nullptr) << "Shift-Tab goes back to the name";
    EXPECT_EQ(editor->text(), "Books");
    // Escape closes the name editor without committing it.
    QTest::keyClick(editor, Qt::Key_Escape);
    test::ProcessEvents();

    EXPECT_EQ(Table("filters").CellText(books, "extensions"), ".epub");
    // The row above keeps its own name and extensions: the typed text went to the row that moved,
    // not to a neighbour.
    EXPECT_EQ(Table("filters").CellText(0, "folderName"), "Applications");
    EXPECT_NE(Table("filters").CellText(0, "extensions"), ".epub");
}

TEST_F(PreferenceListPanesTest, APasswordTypedInTheTableGoesToTheKeychainOnlyAndIsNeverShown) {
    // Saving and reloading the passwords both go through this secret service, so it has to live
    // until the end of the test.
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    ASSERT_NE(Open(kPasswordsPane), nullptr);
    Click("passwordsAdd");
    const std::size_t added = Added("passwords");
    Edit("passwords", added, 0, "files.example.net");
    Edit("passwords", Added("passwords"), 3, "ftp");
    // Final row number, taken after both edits that could move the row.
    const std::size_t row = Added("passwords");
    // Without a password the cell is empty, so the dots checked later do tell that one has been
    // set.
    EXPECT_EQ(Table("passwords").CellText(row, "password"), "");

    // Typed without echo; the kept password of the other row is not replaced by an edit that
    // typed nothing.
    TypePassword(row, "typed-1618033988");
    // There are just two rows, so the kept one is the other: 1 when the new row is 0, and 0 when
    // it is 1.
    const std::size_t kept = row == 0 ? 1 : 0;
    TypePassword(kept, "");
    EXPECT_EQ(Table("passwords").CellText(row, "password"), gui::kSecretDots);
    EXPECT_EQ(Table("passwords").CellText(kept, "password"), gui::kSecretDots);

    Click("ok");
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    // Preferences and log are written out before the search; text still held in memory would not
    // be found in the files.
    FlushLog();
    EXPECT_FALSE(test::SandboxFilesContain("typed-1618033988"));
    EXPECT_FALSE(test::SandboxFilesContain("kept-2718281828"));
    // A fresh table, so the passwords must come back from what was stored and not from entries
    // still in memory.
    SavedPasswordTable reloaded;
    LoadSavedPasswords(reloaded);
    ASSERT_EQ(reloaded.entries.size(), 2u);
    for (const SavedPassword& entry : reloaded.entries) {
        // The new row was typed without a port. With the type "ftp" its host is stored as
        // "files.example.net:21", and that form is what picks the expected password.
        EXPECT_EQ(entry.Password(),
                  entry.Host() == "files.example.net:21" ? "typed-1618033988" : "kept-2718281828")
            << entry.Host();
    }
}

TEST_F(PreferenceListPanesTest, RefusedValuesAreShownAndTheCellKeepsItsValue) {
    const struct {
        const char* list;
        std::size_t row;
        int column;
        const char* key;
        const char* typed;
        const char* kept;
    } cases[] = {
        {"filters", 1, 0, "folderName", "Applications", "Documents"},
        {"filters", 1, 0, "folderName", "  ", "Documents"},
        {"domainLimit", 0, 1, "limit", "many", "2"},
    };
    ASSERT_NE(Open(kFiltersPane), nullptr);
    for (const auto& c : cases) {
        // The three cases are a name another filter has, a name of spaces, and a limit that is not
        // a number.
        Edit(c.list, c.row, c.column, c.typed);
        const std::vector<QMessageBox*> alerts = Alerts();
        ASSERT_EQ(alerts.size(), 1u) << c.typed;
        EXPECT_FALSE(alerts.front()->text().isEmpty());
        // Closed before the next case, since Alerts counts visible boxes and an old one would make
        // the count two.
        alerts.front()->close();
        test::ProcessEvents();
        EXPECT_EQ(Table(c.list).CellText(c.row, c.key), c.kept) << c.typed;
    }
    // A sensitive server already listed, in another case.
    Click("domainsAdd");
    // Domains are compared without regard to case, so this is a duplicate of the stored
    // "slow.example.org".
    Edit("domains", Added("domains"), 0, "SLOW.example.org");
    EXPECT_EQ(Alerts().size(), 1u);

    // Guest stays.
    SelectRow("users", 0);
    EXPECT_FALSE(OpenPreferencesWindow()->findChild<QPushButton*>("usersRemove")->isEnabled());
    SelectRow("users", 1);
    // The button follows the selection: it is off for Guest and comes back for another account.
    EXPECT_TRUE(OpenPreferencesWindow()->findChild<QPushButton*>("usersRemove")->isEnabled());
}

TEST_F(PreferenceListPanesTest, AccountsComeAndChangeTheirPasswordsThroughTheSheets) {
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    ASSERT_NE(Open(kSharingPane), nullptr);
    // The reference is used while the window stays open; OK at the end closes the window, and the
    // tables are not touched after it.
    PreferenceListTables& tables = *OpenPreferenceListTables();

    Click("usersAdd");
    QWidget* sheet = tables.OpenSheet();
    ASSERT_NE(sheet, nullptr);
    // Looked up inside the sheet, because the window has an "ok" button of its own.
    auto* ok = sheet->findChild<QPushButton*>("ok");
    auto* name = sheet->findChild<QLineEdit*>("name");
    auto* password = sheet->findChild<QLineEdit*>("password");
    EXPECT_FALSE(ok->isEnabled());
    // A space and a line break do not count as a name, so the button stays off.
    name->setText(" \n");
    EXPECT_FALSE(ok->isEnabled());
    name->setText("erin");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    password->setText("typed-5772156649");
    ok->click();
    test::ProcessEvents();
    EXPECT_EQ(tables.OpenSheet(), nullptr);
    EXPECT_EQ(Table("users").CellText(2, "name"), "erin");
    // The new account is third, behind Guest and dave, and is selected, so the folder checks that
    // follow are about erin.
    EXPECT_EQ(Table("users").Rows().Selection(), std::vector<std::size_t>{2});
    // A new account sees and fetches from Received Files only.
    EXPECT_EQ(Table("folders").CellText(0, "view"), "0");
    EXPECT_EQ(Table("folders").CellText(1, "view"), "1");
    EXPECT_EQ(Table("folders").CellText(1, "downloadFrom"), "1");

    SelectRow("users", 1);
    Click("usersChangePassword");
    // This is a new sheet; the pointers into the first one are not used again.
    sheet = tables.OpenSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("name")->text(), "dave");
    // The stored password is encoded with the account's name, and changing the password leaves
    // that name as it is.
    EXPECT_TRUE(sheet->findChild<QLineEdit*>("name")->isReadOnly());
    sheet->findChild<QLineEdit*>("password")->setText("typed-1414213562");
    sheet->findChild<QPushButton*>("ok")->click();
    test::ProcessEvents();

    Click("ok");
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    FlushLog();
    EXPECT_FALSE(test::SandboxFilesContain("typed-5772156649"));
    EXPECT_FALSE(test::SandboxFilesContain("typed-1414213562"));
    // Decoded from the stored accounts, each with its own name, to show that both passwords
    // arrived although their plain text is in no file.
    const Dictionary loaded = LoadSharingUsers(Preferences().Copy("Users"));
    EXPECT_EQ(DecodePassword(*FindData(*FindDictionary(loaded, "erin"), "auth"), "erin"),
              "typed-5772156649");
    EXPECT_EQ(DecodePassword(*FindData(*FindDictionary(loaded, "dave"), "auth"), "dave"),
              "typed-1414213562");
}

// A desktop whose keyring never ran: OK with new password rows closes the window while the
// keyring asks for a password for its first keyring; the program goes on, and says once that the
// passwords could not be kept when the user declines.
TEST_F(PreferenceListPanesTest, OKWithNewPasswordsGoesOnWhileTheKeyringAsks) {
    // With no keyring to begin with, saving a password first has to ask for one to be made.
    test::SecretService keychain(test::SecretService::Keyring::kNone);
    ASSERT_TRUE(keychain.Ok());
    // Held prompts stay unanswered until AnswerPrompts, which gives the test time to look at the
    // program while the question is open.
    ASSERT_TRUE(keychain.StartPrompter(test::SecretService::Prompts::kHeld));
    auto windows = std::make_shared<AlertRecorder>();
    // Starts from the services already installed and replaces the one for windows, so alerts are
    // recorded and the fixture's other services keep working.
    ServiceSet services = InstalledServices();
    services.Install(windows);
    InstallServices(services);
    ASSERT_NE(Open(kPasswordsPane), nullptr);
    // Two new rows, so that one alert for the whole save can be told from one alert per password.
    for (const char* host : {"one.example.net", "two.example.net"}) {
        Click("passwordsAdd");
        Edit("passwords", Added("passwords"), 0, host);
        TypePassword(Added("passwords"), "asked-577215");
    }

    Click("ok");
    EXPECT_EQ(OpenPreferencesWindow(), nullptr);
    EXPECT_TRUE(test::RunMainLoopThroughPosted());
    // The question has been asked by now, and no alert has come while it waits for its answer.
    EXPECT_NE(keychain.PrompterCalls(), "");
    EXPECT_TRUE(windows->alerts.empty());

    keychain.AnswerPrompts();
    EXPECT_TRUE(test::RunMainLoopUntil([&] { return !windows->alerts.empty(); }));
    // Runs the loop once more after the first alert, so that a second one would be recorded before
    // the count.
    EXPECT_TRUE(test::RunMainLoopThroughPosted());
    EXPECT_EQ(windows->alerts.size(), 1u);
    // The row from the fixture and the two new ones stay in memory.
    EXPECT_EQ(gSavedPasswords.Lock()->entries.size(), 3u);  // still used in this run
    EXPECT_FALSE(test::SandboxFilesContain("asked-577215"));
}

}  // namespace
}  // namespace zl

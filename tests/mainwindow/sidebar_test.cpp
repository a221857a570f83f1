// The sidebar over the real queue, folder and host tables: which rows it holds and in which
// order, which selections it allows, how the main list follows, its menus, commands and drops.
#include "mainwindow/sidebar.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>

#include "core/application.h"
#include "core/host_tables.h"
#include "mainwindow/dialog_services.h"
#include "mainwindow/sidebar_commands.h"
#include "mainwindow/sidebar_rows.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/menu.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "platform/prefs/user_defaults.h"
#include "queue/container_view.h"
#include "sharing/favourites.h"
#include "sharing/remote_host_list.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"

namespace zl {
namespace {

// Drives the sidebar by its rows' IDs and reads the result back as one line of labels, so a single
// comparison covers both content and order. The fakes stand at its edges: one supplies a column
// layout and the answers to confirmations and notes what was asked, the other notes uploads
// instead of sending them. Tests build the rows before they select; a folder made after that gets
// its row by an insertion or a new build, while hosts bring theirs with the connection. Commands
// act on the current selection, so the tests select first and then send.
class Windows : public test::RecordingWindows {
  public:
    std::optional<ColumnState> CopyColumnLayout() const override { return columns; }
    Confirmation RunConfirmation(std::string_view window) override {
        confirmations.emplace_back(window);
        return answer;
    }
    void ShowSharingSheet(std::uint32_t uid, std::string_view) override {
        sharingSheets.push_back(uid);
    }

    std::optional<ColumnState> columns;
    // Confirms unless a test sets another answer.
    Confirmation answer{true, false};
    std::vector<std::string> confirmations;
    std::vector<std::uint32_t> sharingSheets;
};

class Uploads : public NullSharing {
  public:
    // Puts the whole target into one line, so that a test compares file, address, login and kind
    // of host together. An empty password leaves nothing after the slash, as in "Guest/".
    void CreateUpload(const UploadTarget& target) override {
        created.push_back(target.file.filename().string() + " to " + target.address + " as " +
                          target.user + "/" + target.password +
                          (target.rendezvous ? " (Bonjour)" : ""));
    }
    std::vector<std::string> created;
};

class SidebarTest : public test::QueueTest {
  protected:
    // Empties what earlier tests may have left in the global tables. The setting for received
    // files lives in the user defaults and not in gSettings, so it is set here by hand.
    void SetUp() override {
        QueueTest::SetUp();
        ClearHostList();
        gConnectedHosts.Lock()->clear();
        gRendezvousHosts.clear();
        gFavourites.Lock()->clear();
        gCurrentContainer = 0;
        CreateShownContainerSet();
        UserDefaults::Standard().Set("show received files", Value::Boolean(true));
        sidebar_ = std::make_shared<Sidebar>();
        ServiceSet services = NullServices();
        services.Install(uploads_);
        services.Install(windows_);
        services.Install(sidebar_);
        InstallServices(services);
    }
    // The sidebar is let go only after the tables have been emptied, so it still exists while host
    // rows disappear. The events come last, to finish what its end left pending.
    void TearDown() override {
        ClearHostList();
        gConnectedHosts.Lock()->clear();
        gRendezvousHosts.clear();
        gFavourites.Lock()->clear();
        QueueTest::TearDown();
        sidebar_.reset();
        test::ProcessEvents();
    }

    // Separators become "-", as in "My Downloads|-|A". A nameless folder still adds its bar, so it
    // shows as two bars in a row.
    std::string Labels() const {
        std::string text;
        for (const RowRef& row : *sidebar_->Rows()) {
            text += (text.empty() ? "" : "|") + (row->IsSeparator() ? "-" : row->Label());
        }
        return text;
    }
    std::string Selected() const {
        std::string text;
        for (const RowRef& row : *sidebar_->Rows()) {
            if (sidebar_->View()->List().IsSelected(row)) {
                text += (text.empty() ? "" : "|") + row->Label();
            }
        }
        return text;
    }
    RowRef Row(std::uint32_t id) const { return sidebar_->View()->List().GetRowByIdentifier(id); }
    // Passes on what the list answers; the tests take 0 to mean that the selection was accepted.
    int Select(std::initializer_list<std::uint32_t> ids) {
        RowSet set;
        for (std::uint32_t id : ids) {
            set.insert(Row(id));
        }
        return sidebar_->View()->List().SetSelection(set);
    }
    // Makes the folder only. A test that needs its row inserts it or builds the sidebar again.
    std::uint32_t NewFolder(const std::string& name, bool shared = false) {
        const std::uint32_t uid = NextFreeFolderUID(nextFolder_);
        CreateFolder(uid, name);
        if (shared) {
            FindFolder(uid)->flags |= kFolderSharedFlag;
        }
        return uid;
    }
    // A direct connection in the tables and the host list.
    std::shared_ptr<ConnectedHost> Connect(std::uint32_t hostID, const std::string& name,
                                           std::int32_t port = 2550) {
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = hostID;
        host->hostName = "host" + std::to_string(hostID) + ".local";
        host->port = port;
        host->user = "alice";
        host->password = "secret";
        // The display name stays unset for an empty name, so that a test can see the row fall back
        // to the host name, such as host66.local.
        if (!name.empty()) {
            host->displayName = name;
        }
        // Table before list, because AddConnectedHost gets only the ID.
        gConnectedHosts.Lock()->emplace(hostID, host);
        AddConnectedHost(hostID);
        return host;
    }

    std::uint32_t nextFolder_ = kFirstUserFolder;
    std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
    std::shared_ptr<Uploads> uploads_ = std::make_shared<Uploads>();
    std::shared_ptr<Sidebar> sidebar_;
};

TEST_F(SidebarTest, BuildsTheFixedRowsTheSettingsAskForAndTheFoldersSharedFirst) {
    const struct {
        bool uploads, received, servers, filters, history;
        const char* labels;
    } cases[] = {
        {true, true, true, true, true,
         "My Downloads|My Uploads|Received Files|My Servers|My Filters|History"},
        {false, false, false, false, false, "My Downloads"},
        {false, true, false, true, false, "My Downloads|Received Files|My Filters"},
    };
    for (const auto& c : cases) {
        gSettings.showUploads = c.uploads;
        gSettings.showServers = c.servers;
        gSettings.showFilters = c.filters;
        gSettings.showHistory = c.history;
        UserDefaults::Standard().Set("show received files", Value::Boolean(c.received));
        // A full build each time, so a row from the case before must not survive when its setting
        // is off.
        sidebar_->BuildSidebarRows();
        EXPECT_EQ(Labels(), c.labels);
    }
    const std::uint32_t a = NewFolder("A");
    // Shared, so it is expected ahead of A in spite of its name. The settings of the last case
    // still hold here, which is why only two optional rows show.
    const std::uint32_t b = NewFolder("b", true);
    NewFolder("c");
    sidebar_->BuildSidebarRows();
    EXPECT_EQ(Labels(), "My Downloads|Received Files|My Filters|-|b|A|c");
    EXPECT_EQ(Row(a)->Icon().type, kFolderIcon);
    EXPECT_EQ(Row(b)->Icon().type, kSharedFolderIcon);

    // Unshare works on the selected folder. Once no longer shared, b drops back to its place by
    // name between A and c and gets the plain icon.
    ASSERT_EQ(Select({b}), 0);
    EXPECT_TRUE(sidebar_->ProcessSidebarCommand(FourCC("Unsh")));
    EXPECT_EQ(Labels(), "My Downloads|Received Files|My Filters|-|A|b|c");
    EXPECT_EQ(Row(b)->Icon().type, kFolderIcon);
}

TEST_F(SidebarTest, TheFixedRowsFollowACommitOfTheirSettings) {
    gSettings.showUploads = gSettings.showServers = gSettings.showFilters = false;
    gSettings.showHistory = false;
    UserDefaults::Standard().Set("show received files", Value::Boolean(false));
    NewFolder("A");
    sidebar_->BuildSidebarRows();
    EXPECT_EQ(Labels(), "My Downloads|-|A");

    // All five on: each behind the ones before it, the folders after them.
    gSettings.showUploads = gSettings.showServers = gSettings.showFilters = true;
    gSettings.showHistory = true;
    UserDefaults::Standard().Set("show received files", Value::Boolean(true));
    // The rows are already built here, so the five have to go between My Downloads and the
    // folders' separator, in their fixed order and not at the end.
    sidebar_->ShowFixedRowsAsSettingsSay();
    EXPECT_EQ(Labels(), "My Downloads|My Uploads|Received Files|My Servers|My Filters|History|-|A");

    // Hiding a row that is not shown keeps the selection; hiding the shown one selects My
    // Downloads.
    ASSERT_EQ(Select({kMyUploadsContainer}), 0);
    gSettings.showHistory = false;
    sidebar_->ShowFixedRowsAsSettingsSay();
    EXPECT_EQ(Selected(), "My Uploads");
    gSettings.showUploads = false;
    sidebar_->ShowFixedRowsAsSettingsSay();
    EXPECT_EQ(Labels(), "My Downloads|Received Files|My Servers|My Filters|-|A");
    EXPECT_EQ(Selected(), "My Downloads");
}

// Hosts appear in a block of their own between the fixed rows and the folders. Its separator comes
// with the first host and goes with the last, and the folders' separator does likewise.
TEST_F(SidebarTest, HostRowsComeAndGoWithTheirConnections) {
    sidebar_->BuildSidebarRows();
    const std::uint32_t work = NewFolder("Work");
    sidebar_->InsertSidebarFolderRow(work);
    const std::string fixed =
        "My Downloads|My Uploads|Received Files|My Servers|My Filters|History";
    Connect(64, "zeta");
    EXPECT_EQ(Labels(), fixed + "|-|zeta|-|Work");
    Connect(65, "beta");
    AddRendezvousHost("Alpha");
    // Rows are sorted by name but numbered as they came: zeta has 0x401, beta 0x402 and Alpha
    // 0x403. An ID therefore says nothing about the place in the list.
    EXPECT_EQ(Labels(), fixed + "|-|Alpha|beta|zeta|-|Work");
    EXPECT_EQ(Row(0x403)->Icon().type, FourCC("Rndv"));
    EXPECT_EQ(Row(0x401)->Icon().type, FourCC("Remo"));

    // The selected host is the one removed next, so the removal also has to cope with a selection
    // that goes away.
    ASSERT_EQ(Select({0x402}), 0);  // beta
    RemoveConnectedHost(65);
    EXPECT_EQ(Labels(), fixed + "|-|Alpha|zeta|-|Work");
    // Alpha moved up from 0x403 to 0x402 and brings its icon along.
    EXPECT_EQ(Row(0x402)->Icon().type, FourCC("Rndv"));
    EXPECT_EQ(Row(0x401)->Icon().type, FourCC("Remo"));
    RemoveRendezvousHost("Alpha");
    RemoveConnectedHost(64);
    EXPECT_EQ(Labels(), fixed + "|-|Work");
    DeleteFolder(work, false);
    EXPECT_EQ(Labels(), fixed);
    // Without a display name the row shows the host name, made from the ID as host66.local.
    Connect(66, "");
    EXPECT_EQ(Labels(), fixed + "|-|host66.local");
}

TEST_F(SidebarTest, RemovingTheSelectedRowSelectsTheNearestRowAbove) {
    sidebar_->BuildSidebarRows();
    Connect(64, "Studio");
    const std::uint32_t work = NewFolder("Work");
    sidebar_->InsertSidebarFolderRow(work);
    ASSERT_EQ(Select({work}), 0);
    DeleteFolder(work, false);
    // A separator lies between Work and Studio. It cannot be selected, so the search upwards
    // passes over it.
    EXPECT_EQ(Selected(), "Studio");
    // The shown containers follow the replacement selection, so the main list does not go on
    // showing a folder that is gone.
    EXPECT_EQ(GetShownContainerSet(), (std::set<std::uint32_t>{0x401}));
    RemoveConnectedHost(64);
    EXPECT_EQ(Selected(), "History");
    EXPECT_EQ(GetShownContainerSet(), (std::set<std::uint32_t>{kHistoryContainer}));
}

TEST_F(SidebarTest, RefusesMixedSelections) {
    sidebar_->BuildSidebarRows();
    Connect(64, "Studio");
    const std::uint32_t a = NewFolder("A");
    const std::uint32_t b = NewFolder("B");
    sidebar_->InsertSidebarFolderRow(a);
    sidebar_->InsertSidebarFolderRow(b);
    // My Downloads and folders may be selected together. A host or another fixed row is accepted
    // only alone, and a separator or an empty selection is refused.
    const struct {
        std::vector<std::uint32_t> ids;
        bool allowed;
    } cases[] = {
        {{kMyDownloadsContainer, a, b}, true},
        {{a, b}, true},
        {{0x401}, true},
        {{kHistoryContainer}, true},
        {{kMyDownloadsContainer, kHistoryContainer}, false},
        {{0x401, kMyServersContainer}, false},
        {{0x401, a}, false},
        {{kMyUploadsContainer, a}, false},
        {{a, kFoldersSeparatorRow}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        RowSet set;
        for (std::uint32_t id : c.ids) {
            set.insert(Row(id));
        }
        // Asks the rule directly with a set of rows, so the list's own selection plays no part and
        // stays as it was.
        EXPECT_EQ(IsSidebarSelectionAllowed(set), c.allowed) << c.ids.size();
    }
}

TEST_F(SidebarTest, TheMainListFollowsTheSelectionAndKeepsTheLeavingViewsColumns) {
    sidebar_->BuildSidebarRows();
    const std::uint32_t a = NewFolder("A");
    sidebar_->InsertSidebarFolderRow(a);
    DownloadQueueElement& inA = Add("http://a.example/a.zip");
    AddItemToFolder(inA, a);

    ASSERT_EQ(Select({kMyDownloadsContainer}), 0);
    EXPECT_EQ(gCurrentContainer, kMyDownloadsContainer);
    ASSERT_EQ(Select({kMyDownloadsContainer, a}), 0);
    // With two rows selected the main list shows both containers together, so an item filed in A
    // appears in it.
    EXPECT_EQ(GetShownContainerSet(), (std::set<std::uint32_t>{kMyDownloadsContainer, a}));
    EXPECT_TRUE(windows_->HasRow(RowOf(inA)));
    EXPECT_TRUE(FindSidebarCommand(kRemoveCommand)->enabled(sidebar_->Selection()));

    // The layout the main list is to report when it is asked: one column 90 wide, sorted by size
    // with order 2.
    windows_->columns = MainList::ColumnState{EncodeColumnLayout(ColumnLayout{{kNameColumn}, {90}}),
                                              kSizeColumn, 2};
    // Leaving a view stores its columns in the folder being left, so the reported layout must end
    // up with My Downloads and not with History.
    ASSERT_EQ(Select({kHistoryContainer}), 0);
    EXPECT_EQ(FindFolder(kMyDownloadsContainer)->layout.properties[0], kNameColumn);
    EXPECT_EQ(FindFolder(kMyDownloadsContainer)->layout.widths[0], 90);
    // The folder keeps the sort column less 0x400, not the column constant itself.
    EXPECT_EQ(FindFolder(kMyDownloadsContainer)->sortColumn, kSizeColumn - 0x400);
    EXPECT_EQ(FindFolder(kMyDownloadsContainer)->sortOrder, 2);
    EXPECT_EQ(GetShownContainerSet(), (std::set<std::uint32_t>{kHistoryContainer}));
    EXPECT_FALSE(windows_->HasRow(RowOf(inA)));
}

TEST_F(SidebarTest, ARenamedLabelRenamesTheFolderAndSortsItsRow) {
    sidebar_->BuildSidebarRows();
    const std::uint32_t a = NewFolder("a");
    const std::uint32_t b = NewFolder("b");
    sidebar_->InsertSidebarFolderRow(a);
    sidebar_->InsertSidebarFolderRow(b);
    // The same folder is renamed twice. As z it sorts behind b; with an empty name it goes to the
    // front, so the folders read "|b".
    const struct {
        const char* text;
        const char* folders;
    } cases[] = {{"z", "b|z"}, {"", "|b"}};
    for (const auto& c : cases) {
        sidebar_->View()->BeginRename(Row(a));
        sidebar_->View()->RenameField()->setText(c.text);
        sidebar_->View()->List().EndRename();
        EXPECT_EQ(FindFolder(a)->name, c.text);
        // Cuts off the fixed rows and the separator. With no hosts there is only one separator, so
        // "-|" is found once and what follows its two characters is the folders.
        EXPECT_EQ(Labels().substr(Labels().find("-|") + 2), c.folders);
    }
}

// Menu items count from 1. A menu without items gives an empty string.
std::string Titles(const gui::Menu& menu) {
    std::string text;
    for (int index = 1; index <= menu.ItemCount(); ++index) {
        const gui::MenuItem& item = *menu.Item(index);
        text += (text.empty() ? "" : "|") + (item.separator ? "-" : item.title);
    }
    return text;
}

TEST_F(SidebarTest, BuildsEachRowsContextMenu) {
    sidebar_->BuildSidebarRows();
    const std::uint32_t plain = NewFolder("plain");
    const std::uint32_t shared = NewFolder("shared", true);
    // Only this folder gets an item; plain stays empty, and its menu has no Remove All.
    AddItemToFolder(Add("http://a.example/a.zip"), shared);
    Connect(64, "Studio");
    // Den is announced but not connected. It becomes row 0x402, for which the menu is expected to
    // be empty.
    AddRendezvousHost("Den");
    const struct {
        std::uint32_t row;
        const char* titles;
    } cases[] = {
        {plain, "Rename|Remove|-|Share...|Sharing Settings...|-|Refresh list"},
        {shared, "Rename|Remove|-|Remove All...|Unshare|Sharing Settings...|-|Refresh list"},
        {0x401, "Refresh|Disconnect|Add to My Servers"},
        {0x402, ""},
        {kMyServersContainer, "Hide My Servers|-|View Options..."},
        {kMyDownloadsContainer,
         "Add Download...|Add Files from URL...|-|Clear Inactive|Clear Cancelled|"
         "Clear all downloads|-|Refresh list|-|View Options..."},
        {kHistoryContainer, "Hide History|-|View Options..."},
        {kMyFiltersContainer,
         "Setup Filters...|-|Refresh list|-|Hide My Filters|-|View Options..."},
        {kMyUploadsContainer, "Send File(s)...|-|Hide My Uploads|-|View Options..."},
        {kReceivedFilesContainer, "Refresh list|-|Hide Received Files|-|View Options..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Titles(*BuildSidebarContextMenu(c.row)), c.titles) << c.row;
    }
    // With folder sharing off, Share... disappears along with the separator's extra entry, while
    // Sharing Settings... stays so that sharing can be turned on again.
    gSettings.shareFolders = false;
    EXPECT_EQ(Titles(*BuildSidebarContextMenu(plain)),
              "Rename|Remove|-|Sharing Settings...|-|Refresh list");
    EXPECT_EQ(BuildSidebarContextMenu(0x401)->Item(3)->command, kAddToMyServersCommand);
}

TEST_F(SidebarTest, RemovesFoldersAfterTheConfirmationTheSettingsAskFor) {
    sidebar_->BuildSidebarRows();
    // In the first case the fake would answer no, yet the folder goes: with confirmations off the
    // answer must not be asked for at all.
    const struct {
        bool confirm;
        bool confirmed;
        bool removed;
        std::size_t asked;
    } cases[] = {{false, false, true, 0}, {true, true, true, 1}, {true, false, false, 1}};
    for (const auto& c : cases) {
        const std::uint32_t uid = NewFolder("gone");
        sidebar_->InsertSidebarFolderRow(uid);
        ASSERT_EQ(Select({uid}), 0);
        gSettings.confirmRemovals = c.confirm;
        windows_->answer = {c.confirmed, false};
        windows_->confirmations.clear();
        EXPECT_TRUE(sidebar_->ProcessSidebarCommand(FourCC("RmFl")));
        EXPECT_EQ(FindFolder(uid) == nullptr, c.removed);
        EXPECT_EQ(windows_->confirmations.size(), c.asked);
        if (c.asked) {
            EXPECT_EQ(windows_->confirmations.front(), "confirmRemove");
        }
        // Clears away the folder that was kept, so each round starts without one left over.
        if (!c.removed) {
            DeleteFolder(uid, false);
        }
    }
    ASSERT_EQ(Select({kMyDownloadsContainer}), 0);
    EXPECT_TRUE(sidebar_->ProcessSidebarCommand(FourCC("Remo")));  // nothing to remove
    // False for a command the sidebar does not take. Remo just above is taken even though it has
    // nothing to do.
    EXPECT_FALSE(sidebar_->ProcessSidebarCommand(FourCC("StaD")));
}

TEST_F(SidebarTest, RemoveAndRemoveAllAskTheRealConfirmation) {
    gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    ServiceSet services = InstalledServices();
    // Replaces the recording windows with the service that opens actual dialogs, while the rest of
    // the installed set stays.
    services.Install(std::make_shared<QueueDialogsService>());
    InstallServices(services);
    sidebar_->BuildSidebarRows();
    gSettings.confirmRemovals = true;
    const struct {
        FourCharCode command;
        const char* button;
        bool removed;
    } cases[] = {{FourCC("RmFl"), "cancel", false},
                 {FourCC("RmFl"), "ok", true},
                 {FourCC("ClrE"), "ok", false}};  // empties the folder, keeps it
    for (const auto& c : cases) {
        const std::uint32_t uid = NewFolder("asked");
        sidebar_->InsertSidebarFolderRow(uid);
        // Remove All has something to take only from a folder with items.
        AddItemToFolder(Add("http://a.example/" + std::to_string(uid)), uid);
        ASSERT_EQ(Select({uid}), 0);
        std::string asked;
        // Must be set up before the command: the dialog is modal, so the command does not return
        // until something has pressed a button in it.
        test::WhenModalShows([&c, &asked](QWidget* dialog) {
            asked = dialog->objectName().toStdString();
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(c.button), Qt::LeftButton);
        });
        EXPECT_TRUE(sidebar_->ProcessSidebarCommand(c.command));
        // The text stays empty if no dialog appeared, so this also catches a command that ran
        // without asking.
        EXPECT_EQ(asked, c.command == FourCC("RmFl") ? "confirmRemove" : "confirmClear");
        EXPECT_EQ(FindFolder(uid) == nullptr, c.removed) << c.button;
        if (!c.removed) {
            DeleteFolder(uid, false);
        }
    }
}

TEST_F(SidebarTest, AddsAHostToMyServersUnderANameNotYetTaken) {
    sidebar_->BuildSidebarRows();
    AddFavourite(std::string("Studio"), "elsewhere:2550", "bob", "", false);
    Connect(64, "Studio");
    Connect(65, "Studio", 2600);
    // The first two additions find Studio taken and become Studio 1 and Studio 2. The third is for
    // a host that already has its favourite and must add nothing.
    for (const std::uint32_t row : {0x401u, 0x402u, 0x401u}) {
        ASSERT_EQ(Select({row}), 0);
        sidebar_->ProcessSidebarCommand(kAddToMyServersCommand);
    }
    // The text is put together while the table is locked. A star marks a connected favourite,
    // which the old Studio must not become just because a host has the same name.
    const auto favourites = gFavourites.With([](const FavouriteTable& table) {
        std::string text;
        for (const auto& [name, favourite] : table) {
            text += name + "=" + favourite.address + (favourite.connected ? "*" : "") + ";";
        }
        return text;
    });
    EXPECT_EQ(favourites,
              "Studio=elsewhere:2550;Studio 1=host64.local:2550*;Studio 2=host65.local:2600*;");
}

TEST_F(SidebarTest, DropsQueueRowsIntoFoldersAndFilesOntoHosts) {
    sidebar_->BuildSidebarRows();
    const std::uint32_t work = NewFolder("Work");
    sidebar_->InsertSidebarFolderRow(work);
    Connect(64, "Studio");
    gRendezvousHosts.emplace("Den", RendezvousHost{"Den", nullptr});
    AddRendezvousHost("Den");
    DownloadQueueElement& element = Add("http://a.example/a.zip");
    // A drag carries either queue items or file URLs; the other list stays empty, and that is how
    // the two kinds are told apart here.
    const SourceListDrag rows{{element.uid}, {}};
    const SourceListDrag files{{}, {"file:///tmp/report.pdf"}};
    const struct {
        std::uint32_t row;
        bool rowsAccepted, filesAccepted;
    } cases[] = {{work, true, false},
                 {kMyDownloadsContainer, true, false},
                 {0x401, false, true},
                 {kMyUploadsContainer, false, true},
                 {kHistoryContainer, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(CanDropOnSidebarRow(rows, c.row), c.rowsAccepted) << c.row;
        EXPECT_EQ(CanDropOnSidebarRow(files, c.row), c.filesAccepted) << c.row;
    }
    // Work is on show while the item is dropped into it, so the main list has to gain its row at
    // once.
    ASSERT_EQ(Select({work}), 0);
    EXPECT_TRUE(HandleSidebarDrop(rows, work));
    EXPECT_EQ(FindFolder(work)->items->count(element.uid), 1u);
    EXPECT_TRUE(windows_->HasRow(RowOf(element)));

    EXPECT_TRUE(HandleSidebarDrop(files, 0x401));
    EXPECT_TRUE(HandleSidebarDrop(files, 0x402));
    // Studio is connected on port 2550, yet its upload goes to 2550 + 1 = 2551 with the
    // connection's login. Den has no connection, so its name serves as the address and the user is
    // Guest without a password.
    EXPECT_EQ(uploads_->created,
              (std::vector<std::string>{"report.pdf to host64.local:2551 as alice/secret",
                                        "report.pdf to Den as Guest/ (Bonjour)"}));
}

TEST_F(SidebarTest, PastesEachLineAsADownloadThatWaits) {
    sidebar_->BuildSidebarRows();
    // The lines are parted by a lone carriage return, with no line feed, and must still count as
    // three.
    QGuiApplication::clipboard()->setText(
        "http://a.example/1.zip\rhttp://a.example/2.zip\rhttp://a.example/3.zip");
    EXPECT_TRUE(CanPasteURLs());
    PasteURLs();
    EXPECT_EQ(gDownloadElements.Lock()->size(), 3u);
    // Pasting only queues the downloads; it must not start the queue.
    EXPECT_FALSE(gQueueRunning);
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(CanPasteURLs());
}

TEST_F(SidebarTest, TheSourceListsFocusRetitlesRemoveAndItsCommandsReachTheSidebar) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(sidebar_->View());
    gui::Window::Attach(&window);
    sidebar_->InstallEventHandlers();
    sidebar_->BuildSidebarRows();
    const std::uint32_t work = NewFolder("Work");
    sidebar_->InsertSidebarFolderRow(work);
    ASSERT_EQ(Select({work}), 0);
    window.show();
    // Qt gives a widget keyboard focus only in an active window, so the window is activated and
    // exposed before setFocus.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    sidebar_->View()->setFocus();
    test::ProcessEvents();
    gui::UpdateCommandStatus({FourCC("Remo")});  // as a menu does before it opens
    const auto state = gui::CommandStatus::Instance().State(FourCC("Remo"));
    EXPECT_EQ(state.title.value_or(""), "Remove Folder");
    EXPECT_TRUE(state.enabled.value_or(false));

    gSettings.confirmRemovals = false;
    // Goes by way of the keyboard focus, unlike the tests that call ProcessSidebarCommand
    // themselves, so it also shows that the installed handlers lead to the sidebar.
    EXPECT_EQ(gui::SendCommandToUserFocus(FourCC("RmFl")), noErr);
    EXPECT_EQ(FindFolder(work), nullptr);
    EXPECT_EQ(Selected(), "History");
    // The window is a local that deletes its children when it ends, while the view belongs to the
    // sidebar. It is taken out of the layout and the window first, or it would be destroyed twice.
    layout->removeWidget(sidebar_->View());
    sidebar_->View()->setParent(nullptr);
}

}  // namespace
}  // namespace zl

// The sharing windows offscreen over the real favourite, host, folder and user tables and a real
// Secret Service: the favourite windows with their refusals, the disconnect confirmation's
// answers, the sharing sheet's rights, the server activity window's list and collapsing, and
// how each looks.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include "core/event_hub.h"
#include "core/host_tables.h"
#include "core/preferences.h"
#include "mainwindow/connection_windows.h"
#include "mainwindow/dialog_services.h"
#include "mainwindow/disconnect_confirmation.h"
#include "mainwindow/favourite_windows.h"
#include "mainwindow/queue_window.h"
#include "mainwindow/server_activity_window.h"
#include "mainwindow/sharing_sheet.h"
#include "mainwindow/sidebar.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"
#include "queue/container_view.h"
#include "queue/folders.h"
#include "sharing/favourites.h"
#include "sharing/remote_host_list.h"
#include "sharing/remote_hosts_service.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_passwords.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// Opens each sharing window, types into its numbered controls, sends it a command, and then reads
// the outcome from the shared tables, the key store and the recorded alerts. The fixture empties
// those tables and installs recording services around each test; a second fixture on top of it
// adds a folder, three users and the queue window for the sharing sheet. A window may be destroyed
// by the command it gets, so the tests take a QPointer to its widget before they send one and ask
// that pointer afterwards. Pictures are compared only once the controls hold what the reference
// picture shows.
constexpr std::int32_t kNameField = 1;
constexpr char kPassword[] = "fav-pw-5e81c2";
// Unusual enough not to turn up by chance, since one test searches the sandbox's files for it and
// expects no hit.
constexpr std::uint32_t kFilms = kFirstUserFolder;

// Built from the source root, so the pictures are found whatever directory the tests run in.
fs::path Reference(const std::string& name) {
    return fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" / (name + ".png");
}

// The grab is saved before it is compared, so a mismatch leaves a picture to look at. The
// comparison is an EXPECT, so the test goes on after a difference.
void ExpectLooksAsReferenced(gui::Window& window, const std::string& name) {
    test::ProcessEvents();
    const QImage image = test::Grab(window.Widget());
    fs::create_directories("screenshots");
    image.save(QString::fromStdString("screenshots/" + name + ".png"));
    EXPECT_TRUE(test::MatchesReference(image, Reference(name))) << name;
}

// Empties the field and types by key events, because QLineEdit reports an edit by the user only
// for these and not for setText. With an empty text the deletion is the whole effect. The ASSERT
// leaves only this helper, so the calling test runs on after it.
void Type(gui::Window& window, std::int32_t number, const std::string& text) {
    auto* field = qobject_cast<QLineEdit*>(window.GetControl(number));
    ASSERT_NE(field, nullptr) << number;
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromStdString(text));
}

// The command goes straight to the window's own target, so the window needs neither focus nor
// activation. Events run before the return, so that a test sees what the command set going.
void Press(gui::Window& window, FourCharCode command) {
    gui::SendCommand(command, window.Target());
    test::ProcessEvents();
}

// A QPointer turns null when its widget is destroyed, so a closed window reads as not open whether
// it was hidden or deleted.
bool IsOpen(const QPointer<QWidget>& widget) {
    return widget && widget->isVisible();
}

// Alerts and the disconnections' upload cancels, recorded.
class Windows : public test::RecordingWindows {
  public:
    // Only takes down the text and returns at once; a modal alert would wait for an answer that no
    // test here gives.
    void RunModalAlert(std::string_view text) override { modalAlerts.emplace_back(text); }
    std::vector<std::string> modalAlerts;
};

class Hosts : public RemoteHostsService {
  public:
    // Keeps the ID rather than a count, so a test can tell for which connection the uploads were
    // cancelled, and how often.
    void CancelUploadsForConnection(const ConnectedHost& host) override {
        cancelledUploads.push_back(host.hostID);
    }
    std::vector<std::uint32_t> cancelledUploads;
};

// The host, favourite and transfer tables are global and outlive a test, so they are emptied both
// before and after each one.
class SharingWindowsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which is therefore written to cope with a queue window that was never made.
        ASSERT_TRUE(keychain_.Ok());
        gui::SetResourcesFolder(fs::path(ZL_TEST_SOURCE_ROOT) / "resources");
        ClearHostList();
        gConnectedHosts.Lock()->clear();
        gRendezvousHosts.clear();
        gFavourites.Lock()->clear();
        gServerTransfers.clear();
        // Starts from the null services, so whatever is not replaced below does nothing, and the
        // whole set goes in with one call.
        ServiceSet services = NullServices();
        services.Install(windows_);
        services.Install(hosts_);
        services.Install(std::make_shared<QueueDialogsService>());
        services.Install(std::make_shared<ServerActivityWindowService>());
        InstallServices(services);
    }
    // Windows are released while their services are still installed. Then the null services go in,
    // and only after that does the fixture drop the queue window and the sidebar, so the installed
    // set no longer refers to them.
    void TearDown() override {
        // The queue window goes with its piece.
        QWidget* queueWidget = queueWindow_ ? queueWindow_->Window()->Widget() : nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            gui::Window* window = gui::Window::Of(widget);
            // The last condition wants the window's own widget, so that no window is released by
            // way of some other top-level widget that leads to it.
            if (window && widget != queueWidget && window->Widget() == widget) {
                window->Release();
            }
        }
        test::ProcessEvents();
        InstallServices(NullServices());
        queueWindow_.reset();
        sidebar_.reset();
        test::ProcessEvents();
        gConnectedHosts.Lock()->clear();
        gRendezvousHosts.clear();
        gFavourites.Lock()->clear();
        gServerTransfers.clear();
        ClearHostList();
        QueueTest::TearDown();
    }

    // The zl:: is needed: this member hides the function of the same name, and a call without it
    // would not compile with five arguments.
    void AddFavourite(const std::string& name, const std::string& address, bool rendezvous) {
        zl::AddFavourite(name, address, "alice", kPassword, rendezvous);
    }
    // Gives null for an unknown name. The lock ends with the return, so the pointer may be used
    // only while nothing removes the entry.
    static const Favourite* FindFavourite(const std::string& name) {
        const auto favourites = gFavourites.Lock();
        const auto found = favourites->find(name);
        return found == favourites->end() ? nullptr : &found->second;
    }
    // The record goes into the table first, because AddConnectedHost gets no more than the ID. An
    // ID already present keeps its old record, and the host returned would then not be the one in
    // the table, so use an ID again only after its connection has gone.
    std::shared_ptr<ConnectedHost> Connect(std::uint32_t id, const std::string& name) {
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = id;
        host->hostName = "127.0.0.1";
        host->displayName = name;
        gConnectedHosts.Lock()->emplace(id, host);
        AddConnectedHost(id);
        return host;
    }
    // The queue window with its sidebar, as the sharing sheet hangs on it.
    void BuildQueueWindow() {
        sidebar_ = std::make_shared<Sidebar>();
        queueWindow_ = std::make_shared<QueueWindowService>(sidebar_);
        // Extends the installed set instead of starting a new one, so the recording services from
        // SetUp stay in place.
        ServiceSet services = InstalledServices();
        services.Install(sidebar_);
        services.Install(queueWindow_);
        // The main list piece comes from this same queue window, so the two services work on one
        // window.
        services.Install(queueWindow_->MainListPiece());
        InstallServices(services);
        CreateShownContainerSet();
        queueWindow_->CreateQueueWindow();
        ASSERT_NE(queueWindow_->Window(), nullptr);
        queueWindow_->Window()->Show();
        test::ProcessEvents();
    }

    // Declared first and so destroyed last: the key store outlasts the services and windows below.
    test::SecretService keychain_;
    std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
    std::shared_ptr<Hosts> hosts_ = std::make_shared<Hosts>();
    std::shared_ptr<Sidebar> sidebar_;
    std::shared_ptr<QueueWindowService> queueWindow_;
};

// --- Favourites --------------------------------------------------------------------------------

TEST_F(SharingWindowsTest, EditingAFavouriteRefusesAnEmptyOrTakenNameAndKeepsTheWindow) {
    // Two favourites are needed, the one being edited and one whose name is already taken.
    AddFavourite("Studio", "studio.local:2550", false);
    AddFavourite("Office", "office.local:2550", false);
    const struct {
        const char* name;
        const char* alert;
    } refusals[] = {
        {"", "You cannot save a favourite with an empty name."},
        {"Office", "There is already a favourite with that name."},
    };
    for (const auto& refusal : refusals) {
        gui::Window* window = OpenEditFavouriteWindow("Studio");
        ASSERT_NE(window, nullptr);
        const QPointer<QWidget> widget = window->Widget();
        Type(*window, kNameField, refusal.name);
        // The address is changed too, so a save that went through in part despite the refusal
        // would show up in the table.
        Type(*window, kAddressField, "elsewhere.local:2550");
        windows_->modalAlerts.clear();
        Press(*window, gui::kHICommandOK);
        // Compares the whole list, so a second alert would fail the test as surely as a wrong one.
        EXPECT_EQ(windows_->modalAlerts, std::vector<std::string>{refusal.alert});
        EXPECT_TRUE(IsOpen(widget)) << refusal.name;
        ASSERT_NE(FindFavourite("Studio"), nullptr);
        EXPECT_EQ(FindFavourite("Studio")->address, "studio.local:2550");
        EXPECT_EQ(FindFavourite("Office")->address, "office.local:2550");
        // The refused window is still open, so the test lets it go itself before the next round
        // opens another.
        window->Release();
        test::ProcessEvents();
    }
}

TEST_F(SharingWindowsTest, RenamingAConnectedFavouriteKeepsItsRowAndConnection) {
    AddFavourite("Studio", "studio.local:2550", false);
    const auto host = Connect(70, "Studio Mac");
    host->favouriteName = "Studio";
    // Taken before the rename, to show afterwards that the record was moved to the new name and
    // not copied.
    const Favourite* before = FindFavourite("Studio");
    {
        // The lock is held for these two lines only, since FindFavourite and the editing itself
        // need the same table afterwards.
        const auto favourites = gFavourites.Lock();
        favourites->at("Studio").connected = true;
        favourites->at("Studio").host = host;
    }
    gui::Window* window = OpenEditFavouriteWindow("Studio");
    ASSERT_NE(window, nullptr);
    const QPointer<QWidget> widget = window->Widget();
    // Being connected does not lock the address; that happens to Bonjour favourites only, as a
    // later test shows.
    EXPECT_TRUE(window->GetControl(kAddressField)->isEnabled());
    Type(*window, kNameField, "Office");
    Type(*window, kUserField, "bob");
    Type(*window, kPasswordField, "new-pw-90d1");
    Press(*window, gui::kHICommandOK);
    EXPECT_FALSE(IsOpen(widget));
    EXPECT_EQ(FindFavourite("Studio"), nullptr);
    ASSERT_EQ(FindFavourite("Office"), before);  // the same record, so the same row
    EXPECT_EQ(before->user, "bob");
    // The connection names its favourite by text, so the rename has to reach the host's record as
    // well or the two would lose each other.
    EXPECT_EQ(host->favouriteName, "Office");
    EXPECT_TRUE(before->connected);
    // The password must follow the name: it is found under Office with its new value, and the
    // entry under Studio is gone.
    EXPECT_EQ(LookUpSharingPassword(kFavouritePasswordService, "Office").password, "new-pw-90d1");
    EXPECT_NE(LookUpSharingPassword(kFavouritePasswordService, "Studio").status, noErr);
    EXPECT_FALSE(test::SandboxFilesContain("new-pw-90d1"));
}

// The favourite vanishes while its window is open. OK must then close the window without an alert,
// and must not bring the record back under the newly typed name.
TEST_F(SharingWindowsTest, EditingAFavouriteThatWentChangesNothing) {
    AddFavourite("Studio", "studio.local:2550", false);
    gui::Window* window = OpenEditFavouriteWindow("Studio");
    ASSERT_NE(window, nullptr);
    const QPointer<QWidget> widget = window->Widget();
    gFavourites.Lock()->clear();
    Type(*window, kNameField, "Office");
    Press(*window, gui::kHICommandOK);
    EXPECT_FALSE(IsOpen(widget));
    EXPECT_TRUE(gFavourites.Lock()->empty());
    EXPECT_TRUE(windows_->modalAlerts.empty());
}

TEST_F(SharingWindowsTest, ABonjourFavouritesAddressCannotBeEdited) {
    // For a Bonjour favourite the address holds the computer's name, not a host and port, which is
    // why the field shows Studio Mac and is disabled.
    AddFavourite("Studio", "Studio Mac", true);
    gui::Window* window = OpenEditFavouriteWindow("Studio");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->GetControl(kAddressField)->isEnabled());
    EXPECT_EQ(gui::GetControlText(window->GetControl(kAddressField)), "Studio Mac");
    EXPECT_EQ(gui::GetControlText(window->GetControl(kUserField)), "alice");
    ExpectLooksAsReferenced(*window, "edit_favourite");
}

TEST_F(SharingWindowsTest, AFavouriteSavedFromABonjourLoginIsABonjourFavourite) {
    AddFavourite("Taken", "Other Mac", true);
    // The login gets both a network address and a Bonjour name. The saved favourite has to take
    // the name, as the checks below show.
    gui::Window* login = OpenConnectToHostWindow("10.0.0.7:2550", "Studio Mac", nullptr);
    ASSERT_NE(login, nullptr);
    Type(*login, kUserField, "carol");
    Type(*login, kPasswordField, kPassword);
    Press(*login, FourCC("Favo"));
    gui::Window* sheet = nullptr;
    // Sending the command gives back no window, so the sheet is looked for among the login's
    // descendants. It is a child of the login and yet a window of its own, which isWindow tells
    // apart from the ordinary controls.
    for (QWidget* child : login->Widget()->findChildren<QWidget*>()) {
        if (child->isWindow() && gui::Window::Of(child) && child != login->Widget()) {
            sheet = gui::Window::Of(child);
        }
    }
    ASSERT_NE(sheet, nullptr);
    const QPointer<QWidget> sheetWidget = sheet->Widget();
    ExpectLooksAsReferenced(*sheet, "add_favourite");
    for (const char* refused : {"", "Taken"}) {
        Type(*sheet, kNameField, refused);
        Press(*sheet, gui::kHICommandOK);
        EXPECT_TRUE(IsOpen(sheetWidget)) << refused;
    }
    // One alert for each refused name, while the sheet stayed open for the next try.
    EXPECT_EQ(windows_->modalAlerts.size(), 2u);
    Type(*sheet, kNameField, "Studio");
    Press(*sheet, gui::kHICommandOK);
    EXPECT_FALSE(IsOpen(sheetWidget));
    const Favourite* saved = FindFavourite("Studio");
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->rendezvous);
    EXPECT_EQ(saved->address, "Studio Mac");
    // The user comes from what was typed into the login, not from the sheet, where only the name
    // was entered.
    EXPECT_EQ(saved->user, "carol");
    EXPECT_EQ(saved->password, kPassword);
    EXPECT_EQ(gui::GetControlText(login->GetControl(kFavouritesPopup)), "Studio");
    // Besides showing the new name in its popup, the login carries it as a property that links it
    // to the saved favourite.
    const auto* linked =
        login->GetPropertyAs<std::string>(gui::kControlSignature, kConnectFavouriteProperty);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(*linked, "Studio");
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

TEST_F(SharingWindowsTest, ChoosingAFavouriteFillsTheConnectWindow) {
    AddFavourite("Studio", "studio.local:2551", false);
    AddFavourite("Bonjour", "Studio Mac", true);
    gui::Window* window = OpenConnectWindow();
    ASSERT_NE(window, nullptr);
    auto* popup = qobject_cast<QComboBox*>(window->GetControl(kFavouritesPopup));
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->count(), 2);  // the nib's title and the one favourite by address
    // Setting the index from code does not make Qt emit activated, which stands for a choice by
    // the user, so the signal is sent by hand.
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    test::ProcessEvents();
    EXPECT_EQ(gui::GetControlText(window->GetControl(kAddressField)), "studio.local:2551");
    EXPECT_EQ(gui::GetControlText(window->GetControl(kUserField)), "alice");
    EXPECT_EQ(gui::GetControlText(window->GetControl(kPasswordField)), kPassword);
    // Changed only for the picture; what the choice filled in has been checked above.
    gui::SetControlText(window->GetControl(kPasswordField), "");
    gui::SetControlText(window->GetControl(kAddressField), "studio.local");
    ExpectLooksAsReferenced(*window, "connect_window");
}

// --- Disconnect confirmation -------------------------------------------------------------------

TEST_F(SharingWindowsTest, TheDisconnectConfirmationDisconnectsAsAnsweredAndMayKeepTheAnswer) {
    // Both buttons disconnect, and they differ only in whether the connection's uploads are
    // cancelled. The four cases pair each button with the box off and on.
    const struct {
        FourCharCode button;
        bool remember;
        bool cancelsUploads;
    } cases[] = {
        {gui::kHICommandCancel, false, false},
        {gui::kHICommandOK, false, true},
        {gui::kHICommandOK, true, true},
        {gui::kHICommandCancel, true, false},
    };
    UserDefaults& defaults = UserDefaults::Standard();
    for (const auto& c : cases) {
        defaults.Set("prompt on disconnect", Value::Boolean(true));
        // An empty Value means that no answer is stored, which has to stay distinct from a stored
        // false.
        defaults.Set("cancel uploads on disconnect", Value());
        hosts_->cancelledUploads.clear();
        // Each round connects again, because the round before ended the connection with this ID.
        Connect(80, "Studio Mac");
        gui::Window* window = OpenDisconnectConfirmation(80, std::nullopt);
        ASSERT_NE(window, nullptr);
        EXPECT_NE(gui::GetControlText(window->GetControl(2)).find("Studio Mac"), std::string::npos);
        gui::SetControlValue(window->GetControl(1), c.remember ? 1 : 0);
        const QPointer<QWidget> widget = window->Widget();
        Press(*window, c.button);
        EXPECT_FALSE(IsOpen(widget));
        EXPECT_FALSE(gConnectedHosts.Lock()->contains(80));
        EXPECT_EQ(hosts_->cancelledUploads.size(), c.cancelsUploads ? 1u : 0u);
        EXPECT_EQ(defaults.Bool("prompt on disconnect"), !c.remember);
        // Without the box nothing is stored. With it the prompt is turned off and the answer kept:
        // OK stores true, and Cancel stores false, which must not read as None.
        EXPECT_EQ(defaults.Object("cancel uploads on disconnect").IsNone(), !c.remember);
        if (c.remember) {
            EXPECT_EQ(defaults.Bool("cancel uploads on disconnect"), c.cancelsUploads);
        }
    }
}

// Two confirmations are open for one connection. The first ends it, so the second finds nobody
// left and may do no more than close.
TEST_F(SharingWindowsTest, ADisconnectConfirmationForAComputerThatWentOnlyCloses) {
    Connect(81, "Studio Mac");
    gui::Window* first = OpenDisconnectConfirmation(81, std::nullopt);
    gui::Window* second = OpenDisconnectConfirmation(81, std::nullopt);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ExpectLooksAsReferenced(*first, "disconnect_confirmation");
    const QPointer<QWidget> widget = second->Widget();
    Press(*first, gui::kHICommandOK);
    Press(*second, gui::kHICommandOK);
    EXPECT_FALSE(IsOpen(widget));
    // One entry and not two: the second OK cancelled nothing.
    EXPECT_EQ(hosts_->cancelledUploads, std::vector<std::uint32_t>{81});
}

// --- Sharing sheet -----------------------------------------------------------------------------

class SharingSheetTest : public SharingWindowsTest {
  protected:
    void SetUp() override {
        SharingWindowsTest::SetUp();
        CreateFolder(kFilms, "Films");
        // The tests count on the sheet's rows being in this order: Guest in row 0, alice in 1 and
        // bob in 2. All three start with no rights.
        for (const char* name : {"Guest", "alice", "bob"}) {
            gSharingUsers.Lock()->emplace(
                name, Value::MakeDictionary({{"auth", Value::Data({})},
                                             {"access", Value::MakeArray({})},
                                             {"dlAccess", Value::MakeArray({})}}));
        }
        BuildQueueWindow();
    }
    // Uses EXPECT because GoogleTest allows ASSERT only in functions that return nothing; the
    // caller has to check for null. The view is fetched anew on each call, as every sheet has its
    // own.
    gui::Window* Open() {
        gui::Window* sheet = OpenSharingSheet(kFilms, "Films");
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            view_ = qobject_cast<QTreeView*>(sheet->GetControl(1));
        }
        return sheet;
    }
    // Clicks the box of the user's row: column 1 may see, 2 may download.
    void Click(int row, int column, bool on) {
        ASSERT_NE(view_, nullptr);
        QAbstractItemModel* model = view_->model();
        // Sets the check state role, as Qt's item delegate does for a click, so the row need not
        // be in view.
        model->setData(model->index(row, column), on ? Qt::Checked : Qt::Unchecked,
                       Qt::CheckStateRole);
    }
    // A cell without a box gives an invalid variant, which reads as 0 and therefore as not ticked.
    bool Box(int row, int column) const {
        QAbstractItemModel* model = view_->model();
        return model->data(model->index(row, column), Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    // The user must still be in the table, since at throws for an unknown name. The folder IDs
    // come back as a set, so their stored order does not matter.
    static std::set<std::uint32_t> Rights(const std::string& user, const char* list) {
        std::set<std::uint32_t> uids;
        const auto users = gSharingUsers.Lock();
        for (const Value& uid : *FindArray(*users->at(user).AsDictionary(), list)) {
            uids.insert(static_cast<std::uint32_t>(*uid.AsInteger()));
        }
        return uids;
    }

    QTreeView* view_ = nullptr;
};

TEST_F(SharingSheetTest, EachBoxPullsTheOtherAlongAndOKSharesTheFolder) {
    gui::Window* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(view_->model()->rowCount(), 3);  // Guest is a user like the others
    Click(1, 2, true);                         // alice may download, so she may see it
    EXPECT_TRUE(Box(1, 1));
    // Both boxes are ticked first, so that clearing the first has a download right to take along.
    Click(2, 1, true);
    Click(2, 2, true);
    Click(2, 1, false);  // bob may not see it, so he may not download
    EXPECT_FALSE(Box(2, 2));
    ExpectLooksAsReferenced(*sheet, "sharing_sheet");
    gSharingUsers.Lock()->erase("bob");  // deleted meanwhile in the preferences
    Press(*sheet, gui::kHICommandOK);
    EXPECT_EQ(Rights("alice", "access"), std::set<std::uint32_t>{kFilms});
    EXPECT_EQ(Rights("alice", "dlAccess"), std::set<std::uint32_t>{kFilms});
    EXPECT_TRUE(Rights("Guest", "access").empty());
    EXPECT_TRUE(FindFolder(kFilms)->flags & kFolderSharedFlag);
    // The rights must also have reached the stored preferences, not just the table in memory.
    const Value stored = Preferences().Copy("Users");
    ASSERT_NE(stored.AsDictionary(), nullptr);
    EXPECT_TRUE(stored.AsDictionary()->contains("alice"));
}

TEST_F(SharingSheetTest, AllThenCancelChangesNobodyAndNoBoxLeavesTheFolderUnshared) {
    gui::Window* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // Ticks every row, Guest included, but only in the sheet: after Cancel the users' table still
    // holds no right to the folder.
    Press(*sheet, FourCC("sall"));
    EXPECT_TRUE(Box(0, 1) && Box(0, 2) && Box(2, 2));
    Press(*sheet, gui::kHICommandCancel);
    EXPECT_TRUE(Rights("alice", "access").empty());

    sheet = Open();
    ASSERT_NE(sheet, nullptr);
    Press(*sheet, FourCC("sNon"));
    // OK with nobody ticked is accepted, and it must neither mark the folder as shared nor give
    // anybody a right.
    Press(*sheet, gui::kHICommandOK);
    EXPECT_FALSE(FindFolder(kFilms)->flags & kFolderSharedFlag);
    EXPECT_TRUE(Rights("alice", "access").empty());
}

// --- Server activity ---------------------------------------------------------------------------

TEST_F(SharingWindowsTest, TheActivityWindowListsTransfersByDirectionAndOpensOnce) {
    // No direction is given with either transfer: number 3 is listed as a Download and 1000000002
    // as an Upload.
    gServerTransfers[3] = {"film.mov", "alice", "192.0.2.4"};
    gServerTransfers[1000000002] = {"photo.jpg", "bob", "192.0.2.9"};
    ServerActivityWindowService activity;
    activity.ShowServerActivityWindow();
    gui::Window* window = ServerActivityWindowIfOpen();
    ASSERT_NE(window, nullptr);
    // Showing the window again must give the one that is open, so the pointer stays the same.
    activity.ShowServerActivityWindow();
    EXPECT_EQ(ServerActivityWindowIfOpen(), window);
    auto* view = qobject_cast<QTreeView*>(window->GetControl(3));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->model()->rowCount(), 2);
    std::set<std::string> rows;
    for (int row = 0; row < 2; ++row) {
        std::string text;
        for (int column = 0; column < 4; ++column) {
            text += view->model()->index(row, column).data().toString().toStdString() + "|";
        }
        rows.insert(text);
    }
    EXPECT_EQ(rows, (std::set<std::string>{"alice|film.mov|192.0.2.4|Download|",
                                           "bob|photo.jpg|192.0.2.9|Upload|"}));
    activity.SetServerActivitySpeedText("12.5 k/s");
    ExpectLooksAsReferenced(*window, "server_activity");
    // The argument is the transfer's number and not a row index; the list has just two rows, so
    // there is no row 3.
    activity.RemoveServerActivityRow(3);
    EXPECT_EQ(view->model()->rowCount(), 1);
}

TEST_F(SharingWindowsTest, TheActivityWindowCollapsesAndReopensAsItWasClosed) {
    ServerActivityWindowService activity;
    activity.ShowServerActivityWindow();
    gui::Window* window = ServerActivityWindowIfOpen();
    ASSERT_NE(window, nullptr);
    test::ProcessEvents();
    const int expanded = window->Bounds().height();
    QWidget* triangle = window->GetControl(4);
    qobject_cast<QAbstractButton*>(triangle)->click();
    test::ProcessEvents();
    const int collapsed = window->Bounds().height();
    EXPECT_LT(collapsed, 50);
    qobject_cast<QAbstractButton*>(triangle)->click();
    test::ProcessEvents();
    EXPECT_EQ(window->Bounds().height(), expanded);
    // Collapsed a second time, so that the window is closed in that state and has something to
    // come back to.
    qobject_cast<QAbstractButton*>(triangle)->click();
    test::ProcessEvents();
    activity.ReleaseServerActivityWindow();
    test::ProcessEvents();
    EXPECT_FALSE(activity.IsServerActivityWindowOpen());

    activity.ShowServerActivityWindow();
    // Looked up again, since the window of before was released.
    window = ServerActivityWindowIfOpen();
    ASSERT_NE(window, nullptr);
    test::ProcessEvents();
    EXPECT_EQ(gui::GetControlValue(window->GetControl(4)), 0);
    EXPECT_EQ(window->Bounds().height(), collapsed);
    qobject_cast<QAbstractButton*>(window->GetControl(4))->click();
    test::ProcessEvents();
    // This window began collapsed and so never had an expanded height of its own; opening it must
    // still add 142 to the collapsed one.
    EXPECT_EQ(window->Bounds().height(), collapsed + 142);
}

TEST_F(SharingWindowsTest, StoredActivityBoundsOffTheScreenAreIgnored) {
    PreferenceDomain& preferences = Preferences();
    // The top lies above the screen, and the height would be 30 - (-20) = 50. Had these bounds
    // been used, the check for more than 100 below would fail.
    preferences.Set("server activity bounds",
                    Value::MakeDictionary({{"top", Value::Int64(-20)},
                                           {"left", Value::Int64(10)},
                                           {"bottom", Value::Int64(30)},
                                           {"right", Value::Int64(400)}}));
    gui::Window* window = OpenServerActivityWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(gui::GetControlValue(window->GetControl(4)), 1);
    EXPECT_GT(window->Bounds().height(), 100);
    window->Release();
    test::ProcessEvents();
    // Takes the entry out again, so that no later window starts from it.
    preferences.Set("server activity bounds", Value());
}

// --- Progress window ---------------------------------------------------------------------------

TEST_F(SharingWindowsTest, TheProgressWindowShowsItsStepAndItsCancelCancelsTheSession) {
    auto request = std::make_shared<ClientSessionRequest>();
    request->address = "studio.local:2550";
    // The request holds its window, and the window is given the request so that its Cancel can
    // reach the session.
    request->progressWindow = OpenConnectionProgressWindow(request->address, request);
    gui::Window* window = ProgressWindowOf(request->progressWindow);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Title(), "Connecting to: studio.local:2550");
    ConnectionWindowService().SetConnectionProgressText(request->progressWindow,
                                                        "Authenticating...");
    ExpectLooksAsReferenced(*window, "connection_progress");
    Press(*window, gui::kHICommandCancel);
    // Cancel only raises the session's flag. The window stays until the request lets go of it, so
    // the session can still notice and finish.
    EXPECT_TRUE(request->cancel->Cancelled());
    const QPointer<QWidget> widget = window->Widget();
    EXPECT_TRUE(IsOpen(widget));  // until the session's end lets it go
    request->progressWindow.reset();
    test::ProcessEvents();
    // Null means that the widget was destroyed; one that was merely hidden would still be here.
    EXPECT_FALSE(widget);
}

}  // namespace
}  // namespace zl

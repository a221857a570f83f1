// The send-file host picker and the connect-to-computer dialog offscreen, over the real host,
// Bonjour and favourite tables, the real upload queue and a real Secret Service: which
// computers the picker offers, where each choice sends the files, the favourites both windows
// fill from, the favourite-name sheet, and the Bonjour log-in form giving its row up.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QFileDialog>
#include <QTreeWidget>

#include "cocoa/connect_dialog.h"
#include "cocoa/send_file_window.h"
#include "cocoa/sending_rules.h"
#include "core/cocoa_bridge.h"
#include "core/host_tables.h"
#include "tests/support/null_services.h"
#include "platform/gui/controls.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/user_defaults.h"
#include "sharing/upload_items.h"
#include "tests/cocoa/windows/window_driving.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/files.h"
#include "tests/support/main_list_changes_recorder.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using test::Click;
using test::Control;
using test::ShownWindow;
using test::Type;

// The picker.
constexpr std::int32_t kDescription = 1;
// These numbers must match the control numbers in the picker's layout, since the helpers find
// widgets by number alone. The tree with this number holds one row for each computer offered.
constexpr std::int32_t kHostList = 2;
constexpr std::int32_t kDisclosure = 3;
constexpr std::int32_t kManualBox = 4;
constexpr std::int32_t kHostBox = 5;
constexpr std::int32_t kUserBox = 6;
constexpr std::int32_t kPassword = 7;
// A pop-up whose first item is the placeholder "Choose a favourite". Its control value counts from
// 1, so a value of 1 means that no favourite is chosen.
constexpr std::int32_t kFavourites = 8;
constexpr std::int32_t kConnect = 10;
constexpr std::int32_t kSend = 12;
// The connect dialog's forms and sheet.
constexpr std::int32_t kConnectHost = 1;
// Shares number 1 with the host field, because the dialog has two forms. The form for an address
// has a host box there, while the Bonjour log-in form has a line of text naming the computer. The
// other numbers serve both forms.
constexpr std::int32_t kConnectMessage = 1;
constexpr std::int32_t kConnectUser = 2;
constexpr std::int32_t kConnectPassword = 3;
constexpr std::int32_t kConnectFavourites = 4;
constexpr std::int32_t kConnectOK = 5;
constexpr std::int32_t kAddToFavourites = 6;
constexpr std::int32_t kConnectCancel = 7;
// The sheet is a window of its own with its own numbering, so these numbers are looked up on the
// sheet and not on the dialog beneath it.
constexpr std::int32_t kSheetName = 1;
constexpr std::int32_t kSheetOK = 3;

// Stands in for the application's window service and keeps what the windows under test ask of it:
// the alerts they raise, the rows they close and the requests for the connect window.
class RecordingWindows : public NullWindows {
  public:
    void RunModalAlert(std::string_view text) override { alerts.emplace_back(text); }
    void ShowConnectWindow() override { ++connectWindows; }

    std::vector<std::string> alerts;
    std::vector<std::uintptr_t> closedRows;
    // Declared after closedRows, so the vector exists before the first change can arrive and
    // outlives the recorder. The lambda holds this object's address, so the object must stay where
    // it was built; the fixture keeps it behind a shared pointer.
    test::MainListChangesRecorder changes{[this](const MainListChange& change) {
        if (change.what == MainListChange::What::kContainerClosed) {
            closedRows.push_back(change.parent);
        }
    }};
    int connectWindows = 0;
};

std::shared_ptr<ConnectedHost> Host(std::uint32_t id, std::string displayName, std::uint32_t rights,
                                    bool busy = false) {
    auto host = std::make_shared<ConnectedHost>();
    host->hostID = id;
    host->hostName = "10.0.0." + std::to_string(id);
    host->displayName = std::move(displayName);
    host->user = "ann";
    host->password = "studio-pw";
    host->rights = rights;
    host->busy = busy;
    return host;
}

// For a Bonjour favourite the address is the service name, such as "Den", and not a network
// address.
Favourite MakeFavourite(std::string name, std::string address, std::string user,
                        std::string password, bool rendezvous) {
    Favourite favourite;
    favourite.name = std::move(name);
    favourite.address = std::move(address);
    favourite.user = std::move(user);
    favourite.password = std::move(password);
    favourite.rendezvous = rendezvous;
    return favourite;
}

// Reads the first column from top to bottom, so a comparison with the result checks the order of
// the rows as well as their names.
std::vector<std::string> ListedNames(QWidget* picker) {
    std::vector<std::string> names;
    auto* list = qobject_cast<QTreeWidget*>(Control(picker, kHostList));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        names.push_back(list->topLevelItem(row)->text(0).toStdString());
    }
    return names;
}

// Rows count from 0 in the order shown, so the caller must know how the list is sorted at that
// moment. No mouse event is sent; the picker learns of the choice from the selection itself.
void SelectListed(QWidget* picker, int row) {
    qobject_cast<QTreeWidget*>(Control(picker, kHostList))->topLevelItem(row)->setSelected(true);
}

// Chooses a pop-up item as a user does.
void Choose(QWidget* window, std::int32_t popup, const std::string& title) {
    auto* menu = qobject_cast<QComboBox*>(Control(window, popup));
    const int index = menu->findText(QString::fromStdString(title));
    // findText gives -1 for a title that is not there. The assertion leaves this helper but not
    // the calling test, which goes on with the old choice.
    ASSERT_GE(index, 0) << title;
    menu->setCurrentIndex(index);
    // Qt sends activated when a user picks an item but not when code sets the index, so it is sent
    // by hand; without it, code that listens for a user's choice would not run.
    emit menu->activated(index);
}

// The placeholder item is part of the result, so the expected lists begin with it.
std::vector<std::string> PopupTitles(QWidget* window, std::int32_t popup) {
    auto* menu = qobject_cast<QComboBox*>(Control(window, popup));
    std::vector<std::string> titles;
    for (int index = 0; index < menu->count(); ++index) {
        titles.push_back(menu->itemText(index).toStdString());
    }
    return titles;
}

bool Enabled(QWidget* window, std::int32_t number) {
    return Control(window, number)->isEnabled();
}

class SendingWindowsTest : public ::testing::Test {
  protected:
    // A failed assertion here skips the test body, but TearDown still runs, so TearDown has to
    // cope with a fixture that is half set up.
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        // The null services come first and the two real choices replace their entries, so whatever
        // else the windows call ends in a service that does nothing.
        ServiceSet services = NullServices();
        services.Install(windows_);
        services.Install(std::make_shared<SendingWindowService>());
        InstallServices(services);
        gFavourites.With([](FavouriteTable& table) {
            // One favourite goes by address and one by Bonjour name, so that every list of
            // favourites in these tests has one entry to show and one to leave out.
            table["Office"] = MakeFavourite("Office", "10.0.0.2:2550", "bob", "office-pw", false);
            table["Den"] = MakeFavourite("Den", "Den", "carol", "den-pw", true);
        });
        gConnectedHosts.With([](ConnectedHostTable& table) {
            // The three hosts differ in one respect at a time: Studio can take files, Busy Mac has
            // the right but is busy, and Read-only Mac is free but lacks the right.
            table[5] = Host(5, "Studio", 1);
            table[6] = Host(6, "Busy Mac", 1, true);
            table[7] = Host(7, "Read-only Mac", 0);
        });
        gRendezvousHosts["Kitchen iMac"].serviceName = "Kitchen iMac";
        gRendezvousHosts["Den"].serviceName = "Den";
        // Den is a Bonjour computer with a connection already, which keeps its Bonjour row out of
        // the picker. Host 8 is not entered in the connected table, so Den must not turn up from
        // there either.
        gRendezvousHosts["Den"].connectedHost = Host(8, "Den", 1);
        for (const char* name : {"report.pdf", "notes.txt"}) {
            // There are two files so that the window title, which names the first, can be told
            // from the description, which names both. Their order here is the order expected in
            // the upload queue.
            files_.push_back(test::SandboxRoot() / "outgoing" / name);
            fs::create_directories(files_.back().parent_path());
            test::WriteWholeFile(files_.back(), name);
        }
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Windows that have a parent widget, such as a sheet over its dialog, are skipped
            // here; the ones released are those that stand alone.
            if (gui::Window* window = gui::Window::Of(widget); window && !widget->parentWidget()) {
                window->Release();
            }
        }
        // Closing may leave work in the event queue, so it is run while the tables and services
        // that the windows use are still in place.
        test::ProcessEvents();
        // The queue, the host tables, the favourites and the services belong to the whole process.
        // Anything left in them would appear in the lists and counts of the next test.
        UploadQueueTable().clear();
        QueueOrder().clear();
        gRendezvousHosts.clear();
        gConnectedHosts.With([](ConnectedHostTable& table) { table.clear(); });
        gFavourites.With([](FavouriteTable& table) { table.clear(); });
        InstallServices(NullServices());
    }

    QWidget* OpenPicker() {
        QWidget* picker = ShowSendFileWindow(files_);
        // A fatal assertion cannot be used in a function that returns a value, so this one only
        // records the failure and the callers check the pointer again before using it.
        EXPECT_NE(picker, nullptr);
        return picker;
    }

    // The first member, so it is built before the others and destroyed after them. SetUp checks
    // that it came up before any window can ask for a password.
    test::SecretService keychain_;
    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
    std::vector<fs::path> files_;
};

TEST_F(SendingWindowsTest, ThePickerOffersTheComputersThatTakeUploadsAndFollowsTheirChanges) {
    QWidget* picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(gui::Window::Of(picker)->Title(), "Send report.pdf");
    EXPECT_EQ(gui::GetControlText(Control(picker, kDescription)),
              "Choose a computer to upload report.pdf, notes.txt to:");
    // Not the busy host, the one without the upload right, nor the connected Bonjour computer.
    EXPECT_EQ(ListedNames(picker), (std::vector<std::string>{"Kitchen iMac", "Studio"}));
    const std::vector<UploadHost> hosts = CollectUploadHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].address, "Kitchen iMac");
    EXPECT_EQ(hosts[0].user, "Guest");
    EXPECT_TRUE(hosts[0].rendezvous);
    EXPECT_EQ(hosts[1].address, "10.0.0.5:2551");
    EXPECT_EQ(hosts[1].user, "ann");
    EXPECT_EQ(hosts[1].password, "studio-pw");
    EXPECT_FALSE(hosts[1].rendezvous);
    // Only favourites named by address are offered.
    EXPECT_EQ(PopupTitles(picker, kFavourites),
              (std::vector<std::string>{"Choose a favourite", "Office"}));
    // With no row selected and no host typed there is nowhere to send to, so the button starts out
    // disabled.
    EXPECT_FALSE(Enabled(picker, kSend));
    EXPECT_FALSE(Control(picker, kManualBox)->isVisible());
    EXPECT_TRUE(
        test::MatchesReference(test::Grab(picker), test::CocoaReference("send_file_window")));

    Click(picker, kDisclosure);
    EXPECT_TRUE(Control(picker, kManualBox)->isVisible());
    EXPECT_TRUE(test::MatchesReference(test::Grab(picker),
                                       test::CocoaReference("send_file_window_other_computer")));
    Click(picker, kDisclosure);
    EXPECT_FALSE(Control(picker, kManualBox)->isVisible());

    // Row 1 is Studio, as Kitchen iMac comes first. The selection is made so that the refresh
    // below has something to clear.
    SelectListed(picker, 1);
    EXPECT_TRUE(Enabled(picker, kSend));
    gConnectedHosts.With([](ConnectedHostTable& table) { table[6]->busy = false; });
    // The table was changed behind the picker's back, and this notice is what makes it read the
    // table again. No events are run before the list is read, so the refresh has to be complete
    // when the call returns.
    PostConnectedHostListChanged();
    EXPECT_EQ(ListedNames(picker),
              (std::vector<std::string>{"Kitchen iMac", "Studio", "Busy Mac"}));
    EXPECT_FALSE(Enabled(picker, kSend)) << "new content leaves nothing selected";

    // The picker does not build the connect window itself but asks the window service for it,
    // which the recorder counts.
    Click(picker, kConnect);
    EXPECT_EQ(windows_->connectWindows, 1);
}

TEST_F(SendingWindowsTest, EachFileGoesToTheComputerThePickerChose) {
    // What a queued upload must carry. The Bonjour flag defaults to false, so the cases for plain
    // addresses give three values and the Bonjour case gives four.
    struct Upload {
        std::string target;
        std::string user;
        std::string password;
        bool rendezvous = false;
    };
    struct Case {
        const char* name;
        bool openBox;
        const char* typedHost;
        const char* typedUser;
        int selectedRow;               // -1: none
        std::optional<Upload> upload;  // none: nothing is sent and the picker stays
    };
    // The rows fix which source wins. A typed "server:2550" is used with port 2551 in place of
    // 2550. The two letters "ab" give way to a selected row, but are used as "ab:2551" when no row
    // is selected. A single character is refused even then. The typed user loses its outer spaces,
    // while the password keeps them, as spaces can be part of a password.
    const Case cases[] = {
        {"a connected computer", false, "", "", 1, Upload{"10.0.0.5:2551", "ann", "studio-pw"}},
        {"a Bonjour computer", false, "", "", 0, Upload{"Kitchen iMac", "Guest", "", true}},
        {"a typed host and port", true, "server:2550", " bob ", -1,
         Upload{"server:2551", "bob", " typed pw "}},
        {"a short typed host yields to the list", true, "ab", "", 1,
         Upload{"10.0.0.5:2551", "ann", "studio-pw"}},
        {"a short typed host alone", true, "ab", "", -1, Upload{"ab:2551", "", " typed pw "}},
        {"a host of one character", true, " x ", "", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* picker = OpenPicker();
        ASSERT_NE(picker, nullptr);
        // The password is typed in every case that opens the box, so the case where "ab" yields to
        // the list also proves that the typed password is dropped along with the typed host.
        if (c.openBox) {
            Click(picker, kDisclosure);
            Type(picker, kHostBox, c.typedHost);
            Type(picker, kUserBox, c.typedUser);
            Type(picker, kPassword, " typed pw ");
        }
        if (c.selectedRow >= 0) {
            SelectListed(picker, c.selectedRow);
        }
        Click(picker, kSend);
        test::ProcessEvents();
        if (!c.upload) {
            // A refused host leaves the picker open for correction, so it has to be released by
            // hand here. In the other cases sending closes it.
            EXPECT_TRUE(QueueOrder().empty());
            EXPECT_TRUE(picker->isVisible());
            gui::Window::Of(picker)->Release();
            test::ProcessEvents();
            continue;
        }
        EXPECT_EQ(ShownWindow("Send report.pdf"), nullptr);
        // Fatal because the loop below indexes two entries. The queue order must follow the order
        // in which the files were handed to the picker.
        ASSERT_EQ(QueueOrder().size(), 2u) << "one upload per file";
        for (std::size_t i = 0; i < 2; ++i) {
            const UploadItem& upload = *QueueOrder()[i];
            EXPECT_EQ(upload.FileName(), files_[i].filename().string());
            EXPECT_EQ(upload.Host(), c.upload->target);
            EXPECT_EQ(upload.User(), c.upload->user);
            EXPECT_EQ(upload.Pass(), c.upload->password);
            EXPECT_EQ(upload.Rendezvous(), c.upload->rendezvous);
        }
        // Both the table and the order are emptied so that the next case counts from zero;
        // otherwise its two uploads would be found behind these.
        UploadQueueTable().clear();
        QueueOrder().clear();
    }
}

TEST_F(SendingWindowsTest, AFavouriteFillsThePickersFieldsAndTypedHostsAreRememberedOnce) {
    // The second round repeats the first exactly. The uploads add up, two files in each of two
    // rounds making four, but the remembered host and user must still be single entries.
    for (int round = 0; round < 2; ++round) {
        QWidget* picker = OpenPicker();
        ASSERT_NE(picker, nullptr);
        Click(picker, kDisclosure);
        Choose(picker, kFavourites, "Office");
        EXPECT_EQ(gui::GetControlText(Control(picker, kHostBox)), "10.0.0.2:2550");
        EXPECT_EQ(gui::GetControlText(Control(picker, kUserBox)), "bob");
        EXPECT_EQ(gui::GetControlText(Control(picker, kPassword)), "office-pw");
        EXPECT_TRUE(Enabled(picker, kSend));
        // Typing in any field leaves the favourite's item.
        Type(picker, kPassword, "office-pw");
        // The text typed was the same as before, so it is the act of typing and not a changed
        // value that returns the pop-up to its placeholder, item 1. Office would be item 2.
        EXPECT_EQ(gui::GetControlValue(Control(picker, kFavourites)), 1);
        Click(picker, kSend);
        test::ProcessEvents();
    }
    ASSERT_EQ(QueueOrder().size(), 4u);
    // The favourite's port 2550 becomes 2551 for the upload, while the remembered host below keeps
    // the 2550 that stood in the field. The stored text is thus what the user saw and can be
    // offered again in a connect window.
    EXPECT_EQ(QueueOrder().front()->Host(), "10.0.0.2:2551");
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectHostsKey),
              Value::StringArray({"10.0.0.2:2550"}));
    EXPECT_EQ(UserDefaults::Standard().Object(kLastConnectUsersKey), Value::StringArray({"bob"}));
}

TEST_F(SendingWindowsTest, TheSendFileCommandOpensAPickerForTheChosenFile) {
    // The file chooser is modal and holds up the command until it is answered, so the answer has
    // to be arranged before the command is called.
    test::WhenModalShows([&](QWidget* dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->windowTitle().toStdString(), "Choose a file to send");
        // The folder is set first, so that the bare file name selected next is looked up in it.
        chooser->setDirectory(QString::fromStdString(files_[1].parent_path().string()));
        chooser->selectFile(QString::fromStdString(files_[1].filename().string()));
        // QFileDialog makes accept protected, but it is public in QDialog. The call through the
        // base class still reaches the file dialog's own version, since accept is virtual.
        static_cast<QDialog*>(chooser)->accept();
    });
    Service<CocoaCommandWindows>().ChooseFileAndSend();
    QWidget* picker = ShownWindow("Send notes.txt");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(gui::GetControlText(Control(picker, kDescription)),
              "Choose a computer to upload notes.txt to:");
}

TEST_F(SendingWindowsTest, TheConnectDialogAsksForAHostAndFillsFromAFavourite) {
    // Stored before the dialog opens, so that the host box finds it when it is filled.
    UserDefaults::Standard().Set(kLastConnectHostsKey, Value::StringArray({"earlier.test"}));
    QWidget* dialog = ShowConnectDialog({});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gui::Window::Of(dialog)->Title(), "Connect to Computer");
    EXPECT_FALSE(Enabled(dialog, kConnectOK));
    EXPECT_FALSE(Enabled(dialog, kAddToFavourites));
    EXPECT_EQ(PopupTitles(dialog, kConnectFavourites),
              (std::vector<std::string>{"Choose a favourite", "Office"}));
    EXPECT_EQ(qobject_cast<QComboBox*>(Control(dialog, kConnectHost))->itemText(0).toStdString(),
              "earlier.test");
    EXPECT_TRUE(test::MatchesReference(test::Grab(dialog), test::CocoaReference("connect_dialog")));

    // Spaces and tabs alone count as no host, so the buttons must not be enabled by just any text
    // in the field.
    Type(dialog, kConnectHost, " \t");
    EXPECT_FALSE(Enabled(dialog, kConnectOK));
    Type(dialog, kConnectHost, "myhost");
    EXPECT_TRUE(Enabled(dialog, kConnectOK));
    EXPECT_TRUE(Enabled(dialog, kAddToFavourites));

    Choose(dialog, kConnectFavourites, "Office");
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectHost)), "10.0.0.2:2550");
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectUser)), "bob");
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectPassword)), "office-pw");
    // Editing one field means that the fields no longer match the favourite, so the pop-up goes
    // back to its first item.
    Type(dialog, kConnectUser, "bobby");
    EXPECT_EQ(gui::GetControlValue(Control(dialog, kConnectFavourites)), 1);

    // The third value fills the host field. It arrives without a keystroke, so the buttons must be
    // worked out on opening as well as on typing. The first dialog is still open, which is why the
    // checks go through the new pointer.
    QWidget* preFilled = ShowConnectDialog({std::nullopt, std::nullopt, "10.1.2.3"});
    ASSERT_NE(preFilled, nullptr);
    EXPECT_EQ(gui::GetControlText(Control(preFilled, kConnectHost)), "10.1.2.3");
    EXPECT_TRUE(Enabled(preFilled, kConnectOK));
    EXPECT_TRUE(Enabled(preFilled, kAddToFavourites));
}

TEST_F(SendingWindowsTest, TheSheetSavesAFavouriteUnderAFreeNameAndChoosesIt) {
    QWidget* dialog = ShowConnectDialog({});
    ASSERT_NE(dialog, nullptr);
    // The spaces are there to be trimmed, and the port and the user are left out to be filled in:
    // the saved favourite has the address "myhost:2550" and the user Guest.
    Type(dialog, kConnectHost, " myhost ");
    Type(dialog, kConnectPassword, "fav-secret-4410");
    Click(dialog, kAddToFavourites);
    QWidget* sheet = ShownWindow("Add to Favourites");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(gui::Window::Of(sheet)->SheetParent(), gui::Window::Of(dialog));
    EXPECT_FALSE(Enabled(sheet, kSheetOK));
    EXPECT_TRUE(
        test::MatchesReference(test::Grab(sheet), test::CocoaReference("connect_favourite_sheet")));
    Type(sheet, kSheetName, "  ");
    EXPECT_FALSE(Enabled(sheet, kSheetOK));

    // Trimmed before it is compared, so this collides with the existing Office. The alert leaves
    // the sheet open, and the user can try another name without starting over.
    Type(sheet, kSheetName, " Office ");
    Click(sheet, kSheetOK);
    EXPECT_EQ(windows_->alerts,
              (std::vector<std::string>{"There is already a favourite with that name."}));
    EXPECT_TRUE(sheet->isVisible());

    Type(sheet, kSheetName, "Home");
    Click(sheet, kSheetOK);
    EXPECT_FALSE(sheet->isVisible());
    // The entry is copied out inside the call, so the checks below work on a copy of their own and
    // not on a reference into the shared table.
    const auto home = gFavourites.With([](const FavouriteTable& table) {
        const auto found = table.find("Home");
        return found == table.end() ? std::nullopt : std::optional(found->second);
    });
    ASSERT_TRUE(home);
    EXPECT_EQ(home->address, "myhost:2550");
    EXPECT_EQ(home->user, "Guest");
    EXPECT_EQ(home->password, "fav-secret-4410");
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectFavourites)), "Home");
    // Writes the preferences to disk first. Without it the search below could pass merely because
    // the new favourite had not been written yet.
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    // The password came back from the table above, yet no file in the sandbox may hold it in
    // readable form.
    EXPECT_FALSE(test::SandboxFilesContain("fav-secret-4410"));
}

TEST_F(SendingWindowsTest, TheBonjourLogInFormGivesItsRowUpWhenCancelled) {
    RendezvousHost& kitchen = gRendezvousHosts["Kitchen iMac"];
    // Puts the row in the state it has while a connection is being made, so that the last check
    // can see the flag cleared.
    kitchen.connecting = true;
    ASSERT_TRUE(Service<CocoaCommandWindows>().ShowRendezvousConnectDialog("10.0.0.9:2550",
                                                                           "Kitchen iMac"));
    QWidget* dialog = ShownWindow("Connect to Computer");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectMessage)), "Log in to Kitchen iMac:");
    // Only favourites of Bonjour computers are offered.
    EXPECT_EQ(PopupTitles(dialog, kConnectFavourites),
              (std::vector<std::string>{"Choose a favourite", "Den"}));
    // Enabled with nothing typed, unlike in the form for an address, because the computer is
    // already known.
    EXPECT_TRUE(Enabled(dialog, kConnectOK));
    EXPECT_TRUE(test::MatchesReference(test::Grab(dialog),
                                       test::CocoaReference("connect_dialog_rendezvous")));
    Choose(dialog, kConnectFavourites, "Den");
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectUser)), "carol");
    EXPECT_EQ(gui::GetControlText(Control(dialog, kConnectPassword)), "den-pw");

    Click(dialog, kConnectCancel);
    test::ProcessEvents();
    EXPECT_EQ(ShownWindow("Connect to Computer"), nullptr);
    // Exactly one close notice must arrive, and for this row. The log-in form holds the row while
    // it is open, so cancelling has to give it back as well as close the window.
    EXPECT_EQ(windows_->closedRows, (std::vector<std::uintptr_t>{RowOf(kitchen)}));
    EXPECT_FALSE(kitchen.connecting) << "opening the row again resolves again";
}

}  // namespace
}  // namespace zl

// The whole application in this process on the offscreen platform, browsing a private mDNS
// daemon, and a second copy that shares with alice and announces itself there: a double click
// or Return on the computer's sidebar row asks for a login (Cancel gives the row up), and the
// connection fills its row in the main list and opens the collapsed sidebar; a double click on
// that row with Option held logs in as Guest at once.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <optional>
#include <string>

#include "core/host_tables.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/queue_window.h"
#include "mainwindow/queue_window_rules.h"
#include "mainwindow/sidebar.h"
#include "platform/prefs/preferences.h"
#include "queue/folders.h"
#include "sharing/bonjour_services.h"
#include "sharing/remote_host_list.h"
#include "sharing/sharing_passwords.h"
#include "sharing/sharing_users.h"
#include "tests/app/announced_name.h"
#include "tests/app/second_copy.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using test::Press;
using test::Script;
using test::ShownWindow;

constexpr char kPassword[] = "pw-6a91d3-alice";
constexpr char kLogInForm[] = "Connect to Computer";
constexpr std::int32_t kLogInUser = 2;
constexpr std::int32_t kLogInPassword = 3;
constexpr std::uint32_t kReceivedFilesFolder = 22;

// alice with her password and Guest may both see the received files.
Value AliceAndGuest() {
    const Value access = Value::MakeArray({Value::Int64(kReceivedFilesFolder)});
    const auto account = [&](const std::string& name, const std::string& password) {
        return Value::MakeDictionary({{"auth", Value::Data(EncodePassword(password, name))},
                                      {"access", access},
                                      {"dlAccess", access},
                                      {"canUpload", Value::Boolean(false)}});
    };
    const Dictionary users{{"alice", account("alice", kPassword)}, {"Guest", account("Guest", "")}};
    return Value::MakeDictionary(CopyUsersForPrefs(users));
}

// The user box of the form is an editable combo box.
void Type(gui::Window& window, std::int32_t number, const std::string& text) {
    QWidget* control = window.GetControl(number);
    auto* combo = qobject_cast<QComboBox*>(control);
    if (QLineEdit* field = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control)) {
        field->setText(QString::fromStdString(text));
    }
}

QueueWindowService& Window() {
    return dynamic_cast<QueueWindowService&>(Service<QueueWindow>());
}

class BonjourHostsApp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!daemon_.Skipped().empty()) {
            GTEST_SKIP() << daemon_.Skipped();
        }
        ASSERT_TRUE(daemon_.Ok());
        ASSERT_TRUE(keychain_.Ok());
        second_.WritePreferences({{"Start On Launch", Value::Boolean(false)},
                                  {"Share Folders", Value::Boolean(true)},
                                  {"Share port", Value::Int64(port_)},
                                  {"Users", AliceAndGuest()}});
        ASSERT_TRUE(second_.Start());
        name_ = AnnouncedName(kSharingServiceType, port_).value_or("");
        ASSERT_FALSE(name_.empty()) << "the second copy is not announced";
        PreferenceDomain& preferences = Preferences();
        preferences.Set("Start On Launch", Value::Boolean(false));
        preferences.Set("Share Folders", Value::Boolean(false));
        ASSERT_EQ(preferences.Synchronize(), noErr);
    }
    void TearDown() override {
        if (second_.Process().Running()) {
            second_.Quit();
        }
    }

    RendezvousHost* Computer() const {
        const auto found = gRendezvousHosts.find(name_);
        return found == gRendezvousHosts.end() ? nullptr : &found->second;
    }
    std::uint32_t SidebarRow() const {
        return kFirstHostContainer + static_cast<std::uint32_t>(FindHostIndexByName(name_));
    }
    // Double-clicks the computer's row in the main list.
    void DoubleClickComputer(Qt::KeyboardModifiers modifiers) const {
        gui::ListControl& list = Window().List();
        const QRect cell = list.CellRect(RowOf(*Computer()), list.ColumnAt(0));
        QTest::mouseClick(list.View()->viewport(), Qt::LeftButton, modifiers, cell.center());
        QTest::mouseDClick(list.View()->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    static SourceListView* SidebarView() {
        return dynamic_cast<Sidebar&>(Service<SourceList>()).View();
    }
    void DoubleClickSidebarRow() const {
        SourceListView* view = SidebarView();
        const ZLCustomListData& rows = view->List();
        const ListRect rect = rows.RowRect(rows.IndexOf(rows.GetRowByIdentifier(SidebarRow())));
        const QPoint middle(static_cast<int>(rect.width / 2),
                            static_cast<int>(rect.y + rect.height / 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, middle);
    }
    bool ComputerRowOpen() const { return Window().List().IsContainerOpen(RowOf(*Computer())); }

    test::MdnsDaemon daemon_;
    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    SecondCopy second_{test::SandboxRoot() / "second"};
    std::string name_;
};

TEST_F(BonjourHostsApp, OpeningTheComputersRowAsksForALoginOrLogsInAsGuestWithOption) {
    Script script;
    bool cancelledRowClosed = false;
    std::vector<std::string> listedFolders;
    int splitterAfterLogin = 0;
    std::string guestUser;
    script.Then("the queue window", [] { return Service<QueueWindow>().IsQueueWindowVisible(); });
    script.Then("the computer in the sidebar", [&] {
        if (!Computer() || FindHostIndexByName(name_) < 0) {
            return false;
        }
        Window().MoveSplitterTo(20);
        Service<SourceList>().SelectSourceListRow(SidebarRow());
        return true;
    });
    script.Then("the log-in form from a double click in the sidebar", [&] {
        if (!Window().List().HasItem(RowOf(*Computer()))) {
            return false;
        }
        EXPECT_FALSE(ComputerRowOpen()) << "an unconnected computer's row opens only when asked";
        DoubleClickSidebarRow();
        return true;
    });
    script.Then("cancelled", [&] {
        gui::Window* form = ShownWindow(kLogInForm);
        if (!form) {
            return false;
        }
        Press(*form, gui::kHICommandCancel);
        return true;
    });
    script.Then("the log-in form from Return in the sidebar", [&] {
        if (ShownWindow(kLogInForm)) {
            return false;
        }
        cancelledRowClosed = !ComputerRowOpen() && !Computer()->connecting;
        QTest::keyClick(SidebarView(), Qt::Key_Return);
        return true;
    });
    script.Then("logged in as alice", [&] {
        gui::Window* form = ShownWindow(kLogInForm);
        if (!form) {
            return false;
        }
        Type(*form, kLogInUser, "alice");
        Type(*form, kLogInPassword, kPassword);
        Press(*form, gui::kHICommandOK);
        return true;
    });
    script.Then("the computer's folders", [&] {
        const RendezvousHost* computer = Computer();
        if (!computer->connectedHost || computer->connecting) {
            return false;
        }
        gui::ListControl& list = Window().List();
        for (gui::ItemID folder : list.Items(RowOf(*computer), false)) {
            listedFolders.push_back(ClassifyRow(folder).folder->name);
        }
        splitterAfterLogin = Window().SplitterLeft();
        DisconnectRendezvousHost(Computer(), false, false);
        return true;
    });
    script.Then("logged in as Guest with Option held", [&] {
        if (Computer()->connectedHost || ComputerRowOpen()) {
            return false;
        }
        DoubleClickComputer(Qt::AltModifier);
        return true;
    });
    script.Then("the guest's connection", [&] {
        EXPECT_EQ(ShownWindow(kLogInForm), nullptr);
        const auto& host = Computer()->connectedHost;
        if (!host || Computer()->connecting) {
            return false;
        }
        guestUser = host->user;
        return true;
    });
    test::RunWholeApplication([&] { script.Run(); });

    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(cancelledRowClosed);
    EXPECT_EQ(listedFolders, std::vector<std::string>{"Received Files"});
    EXPECT_EQ(splitterAfterLogin, kReopenedSplitterLeft);
    EXPECT_EQ(guestUser, "Guest");
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

}  // namespace
}  // namespace zl

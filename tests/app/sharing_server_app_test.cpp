// The whole application in this process on the offscreen platform as the sharing copy, and a
// second copy on loopback that fetches from it: the sharing sheet shares a folder with alice (its
// icon and her rights change), the second copy logs in and fetches the folder's file, and the
// server activity window lists that send with the speed it goes at; closed collapsed, the window
// opens again collapsed where it was.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QTreeView>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "core/event_hub.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/sidebar_rows.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "queue/folders.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Press;
using test::Script;
using test::ShownWindow;

// Runs two lines of control side by side: script steps work the windows inside the application's
// loop, while a thread drives the second copy, whose calls block. Two atomic flags tie them
// together. shared_ lets the thread log in once the folder and alice's rights are in place, and
// fetched_ tells the last step that the whole film has arrived. Between the two, the steps watch
// the transfer in the activity window, so they depend on the send limit keeping it going long
// enough.
constexpr char kPassword[] = "pw-5d20c8-alice";
constexpr std::uint32_t kFilms = kFirstUserFolder;
// The send limit keeps the fetch on the activity window's list for some seconds.
constexpr std::int64_t kSendLimit = 16384;
// The next three number the activity window's controls: the speed text, the list of sends and the
// button that folds the list away.
constexpr std::int32_t kSpeedText = 1;
constexpr std::int32_t kTransferList = 3;
constexpr std::int32_t kDisclosure = 4;

// Null when the source list in service is not a Sidebar. Steps that use the result unchecked first
// make sure that FilmsRow found a row, which implies a sidebar with a view.
Sidebar* InstalledSidebar() {
    return dynamic_cast<Sidebar*>(&Service<SourceList>());
}

// Null while the sidebar, its view or the row is missing, so steps can use it as a test for
// "ready".
RowRef FilmsRow() {
    Sidebar* sidebar = InstalledSidebar();
    return sidebar && sidebar->View() ? sidebar->View()->List().GetRowByIdentifier(kFilms)
                                      : nullptr;
}

// Looks for the Films folder in the array that alice's record keeps under the given right. A
// missing user, a record that is no dictionary and a missing array all count as "no", and so does
// an entry that is not an integer.
bool AliceMay(const char* right) {
    return gSharingUsers.With([&](const Dictionary& users) {
        const auto alice = users.find("alice");
        const Dictionary* record = alice == users.end() ? nullptr : alice->second.AsDictionary();
        const Array* uids = record ? FindArray(*record, right) : nullptr;
        return uids && std::any_of(uids->begin(), uids->end(), [](const Value& uid) {
                   return uid.AsInteger() == std::optional<std::int64_t>(kFilms);
               });
    });
}

// Each row of the list as "user|file|address|type".
std::vector<std::string> ListedRows(gui::Window& window) {
    std::vector<std::string> rows;
    auto* view = qobject_cast<QTreeView*>(window.GetControl(kTransferList));
    QAbstractItemModel* model = view ? view->model() : nullptr;
    // Without a view or model the loop does not run and the result is empty, just as for a list
    // with no sends. Callers that need to tell the two apart check the window first.
    for (int row = 0; model && row < model->rowCount(); ++row) {
        std::string text;
        for (int column = 0; column < 4; ++column) {
            // The bar follows every column, the last one too, so a row ends in "Download|".
            text += model->index(row, column).data().toString().toStdString() + "|";
        }
        rows.push_back(text);
    }
    return rows;
}

// atof reads the number at the start of the text and ignores what follows it. Text that starts
// with no number gives 0, which the caller takes as "no speed yet".
double ShownSpeed(gui::Window& window) {
    return std::atof(gui::GetControlText(window.GetControl(kSpeedText)).c_str());
}

// Sets up both copies with nothing shared, so that the rights and the folder's shared mark seen
// later can only come from the sheet.
class SharingServerApp : public test::QueueTest {
  protected:
    // This process's queue holds the folder "Films", not shared yet, with one finished download;
    // alice may see and fetch nothing.
    void SetUp() override {
        test::QueueTest::SetUp();
        ASSERT_TRUE(keychain_.Ok());
        filmUID_ = SaveQueueWithFolderedDownload("http://127.0.0.1:9/film.mov",
                                                 test::SandboxRoot() / "shared" / "film.mov", film_,
                                                 kFilms, "Films", false);
        PreferenceDomain& preferences = Preferences();
        // The empty list gives alice an account without any folder; the sheet has to add the
        // rights.
        ShareFoldersWith(preferences, "alice", kPassword, port_, {});
        preferences.Set("Bandwidth settings2",
                        Value::MakeDictionary({{"status", Value::Boolean(true)},
                                               {"limit", Value::Int64(kSendLimit)}}));
        ASSERT_EQ(preferences.Synchronize(), noErr);

        second_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
        ASSERT_TRUE(second_.Start());
    }
    void TearDown() override {
        // The thread goes on sending to the second copy until its fetch ends, so it is joined
        // before that copy quits. Destroying a std::thread that is still joinable would also end
        // the whole test program.
        if (fetcher_.joinable()) {
            fetcher_.join();
        }
        second_.Quit();
        test::QueueTest::TearDown();
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // On a thread of its own, as the loop must go on serving: the second copy logs in as alice,
    // queues the film from this copy's shared folder and waits for the whole of it.
    void FetchTheFilmWhenShared() {
        fetcher_ = std::thread([this] {
            // A login before the sheet is accepted would find no folder to fetch from. If sharing
            // never comes, the thread gives up after 60 seconds and fetched_ stays false.
            if (!test::WaitUntil([&] { return shared_.load(); }, 60s)) {
                return;
            }
            EXPECT_EQ(second_.LogIn(Address(), "alice", kPassword).output, "0\n");
            const std::string host = second_.ConnectedHostID().value_or("");
            const std::string queued = second_
                                           .Send({"ZeES", "DDL ", "----=magn:" + host,
                                                  "UID =magn:" + std::to_string(filmUID_)})
                                           .output;
            EXPECT_NE(queued, "0\n");
            EXPECT_EQ(second_.Send({"ZeES", "StaQ"}).exitCode, 0);
            // The limit alone makes the fetch last about 10 seconds; the 80 leave room for a slow
            // machine. A timeout stores false, which the test reports at its end.
            fetched_ = test::WaitUntil([&] { return second_.HasDownloaded(film_); }, 80s);
        });
    }

    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    // 160000 bytes at 16384 a second take about 9.8 seconds, the time in which the steps must
    // catch the send in the window.
    const std::string film_ = test::RandomBytes(160000, 29);
    std::uint32_t filmUID_ = 0;
    SecondCopy second_{test::SandboxRoot() / "second"};
    std::thread fetcher_;
    // Set in the application's loop and read by the fetcher thread; fetched_ goes the other way.
    // Both are atomic because no lock guards them.
    std::atomic<bool> shared_{false};
    std::atomic<bool> fetched_{false};
};

TEST_F(SharingServerApp, TheActivityWindowListsAFetchFromASharedFolderAndReopensAsClosed) {
    Script script;
    // The results start out as failures, so a step that never runs cannot pass the checks at the
    // end.
    bool plainIconBefore = false;
    bool sharedIcon = false;
    std::string listedWhileSending;
    double speedWhileSending = 0;
    QRect closedBounds;
    bool reopenedCollapsed = false;
    QRect reopenedBounds;
    script.Then("the queue window", [] { return Service<QueueWindow>().IsQueueWindowVisible(); });
    script.Then("the sharing sheet", [&] {
        const RowRef films = FilmsRow();
        if (!films) {
            return false;
        }
        // Recorded before the sheet opens, to prove later that sharing changed the icon.
        plainIconBefore = films->Icon().type == kFolderIcon;
        // The command names no folder, so the row has to be selected before it is sent.
        InstalledSidebar()->View()->List().SelectRow(films);
        gui::SendCommand(FourCC("Shar"), gui::ControlTarget(InstalledSidebar()->View()));
        return true;
    });
    script.Then("alice may fetch", [&] {
        gui::Window* sheet = ShownWindow("Share Folder");
        auto* view = sheet ? qobject_cast<QTreeView*>(sheet->GetControl(1)) : nullptr;
        if (!view) {
            return false;
        }
        QAbstractItemModel* model = view->model();
        // Users are found by the name in column 0; column 2 holds the right to fetch.
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == "alice") {
                // May fetch pulls may see along.
                model->setData(model->index(row, 2), Qt::Checked, Qt::CheckStateRole);
            }
        }
        Press(*sheet, gui::kHICommandOK);
        return true;
    });
    script.Then("the folder shared", [&] {
        const QueueFolder* folder = FindFolder(kFilms);
        const RowRef films = FilmsRow();
        // The sheet must be closed, the folder flagged as shared and its row present before icon
        // and rights are looked at.
        if (ShownWindow("Share Folder") || !folder || !(folder->flags & kFolderSharedFlag) ||
            !films) {
            return false;
        }
        sharedIcon = films->Icon().type == kSharedFolderIcon;
        // Only the fetch box was ticked, so finding "access" as well shows that the one right
        // brought the other.
        EXPECT_TRUE(AliceMay("access"));
        EXPECT_TRUE(AliceMay("dlAccess"));
        // Set last, so the fetcher logs in only after the rights have been looked at.
        shared_ = true;
        return true;
    });
    script.Then("the activity window", [] {
        gui::SendCommandToUserFocus(FourCC("VSAc"));
        return ShownWindow("Server Activity") != nullptr;
    });
    script.Then("the send listed with its speed", [&] {
        gui::Window* window = ShownWindow("Server Activity");
        if (!window) {
            return false;
        }
        const std::vector<std::string> rows = ListedRows(*window);
        // A send can be listed before it has a speed, so the step waits until both are there.
        if (rows.empty() || ShownSpeed(*window) <= 0) {
            return false;
        }
        listedWhileSending = rows.front();
        speedWhileSending = ShownSpeed(*window);
        return true;
    });
    script.Then("collapsed, moved and closed", [&] {
        gui::Window* window = ShownWindow("Server Activity");
        if (!window) {
            return false;
        }
        // The order matters: the bounds are read after folding and moving, so they hold the small
        // height and the new place. The shift by 37 and 23 tells a restored position from the one
        // the window first opened at.
        qobject_cast<QAbstractButton*>(window->GetControl(kDisclosure))->click();
        window->SetBounds(window->Bounds().translated(37, 23));
        closedBounds = window->Bounds();
        window->Widget()->close();
        return true;
    });
    script.Then("reopened", [&] {
        // While the old window still shows, the step waits; otherwise it could take that one for
        // the reopened window.
        if (ShownWindow("Server Activity")) {
            return false;
        }
        gui::SendCommandToUserFocus(FourCC("VSAc"));
        gui::Window* window = ShownWindow("Server Activity");
        if (!window) {
            return false;
        }
        // Folded means both that the button's value is 0 and that the list itself is hidden.
        reopenedCollapsed = gui::GetControlValue(window->GetControl(kDisclosure)) == 0 &&
                            !window->GetControl(kTransferList)->isVisible();
        reopenedBounds = window->Bounds();
        return true;
    });
    script.Then("the send's end", [&] {
        gui::Window* window = ShownWindow("Server Activity");
        // The window has to exist here, since an empty list alone could also mean that there is
        // none. The server's own transfers must be gone as well as the rows.
        return fetched_ && window && ListedRows(*window).empty() && gServerTransfers.empty();
    });
    // Started before the loop, but the thread does nothing until shared_ is set.
    FetchTheFilmWhenShared();
    test::RunWholeApplication([&] { script.Run(); });
    shared_ = true;  // the fetcher does not wait in vain when a step failed

    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(plainIconBefore);
    EXPECT_TRUE(sharedIcon);
    EXPECT_EQ(listedWhileSending, "alice|film.mov|127.0.0.1|Download|");
    EXPECT_GT(speedWhileSending, 0);
    EXPECT_TRUE(reopenedCollapsed);
    // A height under 50 shows that the window really was folded when its bounds were taken; equal
    // bounds alone would not prove it.
    EXPECT_LT(closedBounds.height(), 50);
    EXPECT_EQ(reopenedBounds, closedBounds);
    EXPECT_TRUE(fetched_);
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

}  // namespace
}  // namespace zl

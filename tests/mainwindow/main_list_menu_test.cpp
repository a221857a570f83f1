// The main list's contextual menu: the item sequences of each kind of selection as a table, the
// selection read from real queue and host tables, the choices the menu carries out itself (Send
// To a host, Other..., Open With), and a screenshot of the menu for a mixed selection.
#include "mainwindow/main_list_menu.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMenu>
#include <filesystem>
#include <fstream>

#include "core/application.h"
#include "core/host_tables.h"
#include "tests/support/null_services.h"
#include "mainwindow/main_list.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/resources.h"
#include "queue/container_view.h"
#include "sharing/remote_host_list.h"
#include "tests/mainwindow/main_list_fakes.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// The menu as one line: titles, "-" for separators, "Title>[...]" for submenus, "~" before an
// option alternate and "*" before a checked item.
std::string Describe(const gui::Menu& menu) {
    std::string text;
    for (int i = 1; i <= menu.ItemCount(); ++i) {
        const gui::MenuItem& item = *menu.Item(i);
        text += text.empty() ? "" : "|";
        if (item.separator) {
            text += "-";
            continue;
        }
        text +=
            std::string(item.optionAlternate ? "~" : "") + (item.checked ? "*" : "") + item.title;
        if (item.submenu) {
            text += ">[" + Describe(*item.submenu) + "]";
        }
    }
    return text;
}

ContextMenuContext Context(std::uint32_t container = kMyDownloadsContainer) {
    ContextMenuContext context;
    context.currentContainer = container;
    context.queuedCount = 1;
    context.buildOpenWith = [](const fs::path&, gui::Menu& menu) { menu.AppendItem("Viewer"); };
    return context;
}

const std::string kShift = "Shift up|~Shift up 5|Shift down|~Shift down";
const std::string kPriority = "Priority>[Low|*Normal|High]";

TEST(MainListMenu, TheItemSequencesOfEachKindOfSelection) {
    ContextMenuSelection none;

    ContextMenuSelection halfDownloaded;
    halfDownloaded.rowCount = halfDownloaded.elementCount = 1;
    halfDownloaded.localElement = true;
    halfDownloaded.statuses = ElementStatus::kQueued;
    halfDownloaded.partialElement = true;
    halfDownloaded.commonPriority = kPriorityNormal;

    ContextMenuSelection finished = halfDownloaded;
    finished.statuses = ElementStatus::kFinished;
    finished.partialElement = false;
    finished.finishedFileCount = 1;
    finished.file = "/downloads/photos.zip";
    finished.sensitiveCount = 1;

    ContextMenuSelection twoFavourites;
    twoFavourites.rowCount = 2;
    twoFavourites.favourite = twoFavourites.connectedFavourite =
        twoFavourites.unconnectedFavourite = true;

    ContextMenuSelection receivedFile;
    receivedFile.rowCount = 1;
    receivedFile.receivedFile = receivedFile.otherReceivedFile = true;
    receivedFile.file = "/incoming/alice/song.mp3";

    ContextMenuSelection receiving = receivedFile;
    receiving.receiving = true;
    receiving.otherReceivedFile = false;
    receiving.file.reset();

    ContextMenuSelection mixedPriorities;
    mixedPriorities.rowCount = mixedPriorities.elementCount = 2;
    mixedPriorities.localElement = true;
    mixedPriorities.statuses = ElementStatus::kHeld;
    mixedPriorities.mixedPriorities = true;

    ContextMenuSelection partialUpload;
    partialUpload.rowCount = partialUpload.uploadCount = 1;
    partialUpload.uploadStates = UploadState::kQueued;
    partialUpload.partialUpload = true;
    partialUpload.file = "/home/me/movie.mov";

    ContextMenuSelection sending = partialUpload;
    sending.uploadStates = UploadState::kUploading;

    ContextMenuSelection host;
    host.rowCount = 1;
    host.host = true;
    ContextMenuSelection favouriteHost = host;
    favouriteHost.hostWithFavouriteName = true;

    ContextMenuSelection peerItem;
    peerItem.rowCount = peerItem.elementCount = 1;
    peerItem.statuses = ElementStatus::kQueued;
    peerItem.directTransferCount = 1;

    ContextMenuSelection downloading = halfDownloaded;
    downloading.statuses = ElementStatus::kDownloading;

    ContextMenuContext twoQueued = Context();
    twoQueued.queuedCount = 2;
    ContextMenuContext hosts = Context();
    hosts.hosts = {{"Den", FourCC("Rndv"), nullptr}, {"office", FourCC("Remo"), nullptr}};
    ContextMenuContext noApplication = Context();
    noApplication.buildOpenWith = [](const fs::path&, gui::Menu&) {};
    ContextMenuContext filters = Context(kMyFiltersContainer);
    filters.myFiltersShown = true;

    const std::string downloadEditing =
        "Edit Download...|Hold Download|Remove Download|-|View Transfer Details...|"
        "Copy URL To Clipboard|Add to Sensitive Servers|-|View Options...";
    const struct {
        const char* name;
        ContextMenuSelection selection;
        ContextMenuContext context;
        std::string items;
    } cases[] = {
        {"nothing selected", none, Context(), "View Options..."},
        {"nothing selected in My Servers", none, Context(kMyServersContainer), ""},
        {"a half-downloaded queued download", halfDownloaded, twoQueued,
         "Resume Download|-|Reveal in Finder|-|" + kPriority +
             "|-|Edit Download...|Hold Download|" + kShift +
             "|-|Remove Download|-|View Transfer Details...|Copy URL To Clipboard|"
             "Add to Sensitive Servers|-|View Options..."},
        {"the only queued download has no shift group", halfDownloaded, Context(),
         "Resume Download|-|Reveal in Finder|-|" + kPriority + "|-|" + downloadEditing},
        {"a finished download", finished, hosts,
         "Download Again|-|Send To>[Den|office|-|Other...]|-|Reveal in Finder|"
         "Open With>[Viewer]|-|" +
             kPriority +
             "|-|Edit Download...|Hold Download|Queue Download|Remove Download|-|"
             "View Transfer Details...|Copy URL To Clipboard|Remove From Sensitive Servers|-|"
             "View Options..."},
        {"a finished download nothing opens", finished, noApplication,
         "Download Again|-|Send To>[Other...]|-|Reveal in Finder|-|" + kPriority +
             "|-|Edit Download...|Hold Download|Queue Download|Remove Download|-|"
             "View Transfer Details...|Copy URL To Clipboard|Remove From Sensitive Servers|-|"
             "View Options..."},
        {"a download in My Filters is not removed", halfDownloaded, filters,
         "Resume Download|-|Reveal in Finder|-|" + kPriority +
             "|-|Edit Download...|Hold Download|-|View Transfer Details...|"
             "Copy URL To Clipboard|Add to Sensitive Servers|-|View Options..."},
        {"a running download", downloading, Context(),
         "Stop Download|-|Reveal in Finder|-|" + kPriority +
             "|-|View Transfer Details...|Copy URL To Clipboard|Add to Sensitive Servers|-|"
             "View Options..."},
        {"two favourites, one connected", twoFavourites, Context(kMyServersContainer),
         "Connect|Disconnect|-|Edit...|-|Remove"},
        {"a complete received file", receivedFile, Context(kReceivedFilesContainer),
         "Remove Received File|-|Connect to Host|Reveal in Finder|Open With>[Viewer]|-|"
         "View Options..."},
        {"a file being received", receiving, Context(kReceivedFilesContainer),
         "Stop Incoming Transfer|-|Connect to Host|-|View Options..."},
        {"two downloads of different priorities", mixedPriorities, Context(),
         "Start Download|-|Priority>[Low|Normal|High]|-|Edit Download...|Queue Download|"
         "Remove Download|-|View Transfer Details...|Copy URLs To Clipboard|"
         "Add to Sensitive Servers|-|View Options..."},
        {"a half-sent upload", partialUpload, hosts,
         "Resume Upload|-|Send To>[Den|office|-|Other...]|-|Reveal in Finder|"
         "Open With>[Viewer]|-|Edit Upload...|Hold Upload|Queue Upload|Remove Upload|-|" +
             kShift + "|-|View Transfer Details...|-|View Options..."},
        {"an upload under way", sending, Context(kMyUploadsContainer),
         "Stop Upload|-|Send To>[Other...]|-|Reveal in Finder|Open With>[Viewer]|-|"
         "View Transfer Details...|-|View Options..."},
        {"a connected host", host, Context(0x401),
         "Refresh|Disconnect|Add to My Servers|-|View Options..."},
        {"a host that is a favourite", favouriteHost, Context(0x401),
         "Refresh|Disconnect|-|View Options..."},
        {"a peer's item", peerItem, Context(0x401),
         "Start Download|-|Hold Download|-|Copy URL To Clipboard|Add to Sensitive Servers|-|"
         "Direct Transfer|-|View Options..."},
    };
    for (const auto& c : cases) {
        gui::Menu menu;
        BuildMainListContextMenu(c.selection, c.context, menu);
        EXPECT_EQ(Describe(menu), c.items) << c.name;
        EXPECT_EQ(menu.ID(), kContextMenuID);
    }
}

// The menu over real queue and host tables; the uploads it creates and the windows it opens are
// recorded.
class MainListMenuTest : public test::MainListFixture {
  protected:
    void SetUp() override {
        MainListFixture::SetUp();
        gui::SetResourcesFolder(fs::path(ZL_TEST_SOURCE_ROOT) / "resources");
        ASSERT_EQ(RegisterApplicationIcons(), 0);
    }

    DownloadQueueElement& Finished(const std::string& name) {
        DownloadQueueElement& element = Add("http://127.0.0.1/" + name);
        RemoveFromQueueOrder(element);
        element.status = ElementStatus::kFinished;
        test::WriteWholeFile(folder_ / name, "data");
        RecordFinishedFile(element, folder_ / name);
        return element;
    }
    void Show(const std::vector<gui::ItemID>& rows) {
        list_.AddItems(gui::kNoItem, rows);
        list_.SetSelectedItems(rows);
    }
    std::shared_ptr<gui::Menu> MenuFor(gui::ItemID clicked) {
        return list_.ContextualMenuFor(clicked);
    }
    static gui::MenuItem* SubmenuItem(gui::Menu& menu, const std::string& submenu,
                                      const std::string& title) {
        for (int i = 1; i <= menu.ItemCount(); ++i) {
            gui::MenuItem* item = menu.Item(i);
            if (item->title != submenu || !item->submenu) {
                continue;
            }
            for (int j = 1; j <= item->submenu->ItemCount(); ++j) {
                if (item->submenu->Item(j)->title == title) {
                    return item->submenu->Item(j);
                }
            }
        }
        return nullptr;
    }
    void Choose(const gui::MenuItem& item) { list_.Callbacks().contextualMenuSelected(item); }
    // A direct connection in the tables and the host list.
    void Connect(std::uint32_t hostID, const std::string& name) {
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = hostID;
        host->hostName = "host" + std::to_string(hostID) + ".local";
        host->user = "alice";
        host->password = "secret";
        host->displayName = name;
        gConnectedHosts.Lock()->emplace(hostID, host);
        AddConnectedHost(hostID);
    }
};

TEST_F(MainListMenuTest, TheSelectionIsReadFromTheRowsTables) {
    DownloadQueueElement& low = Add("http://secret.example/a.zip");
    low.priority = kPriorityLow;
    low.progress = 10;
    DownloadQueueElement& high = Add("http://127.0.0.1/b.zip");
    high.priority = kPriorityHigh;
    gSensitiveServers.Lock()->push_back("secret.example");
    DownloadQueueElement& peer = Add("http://127.0.0.1/c.zip");
    peer.hostID = 64;
    peer.flags.Set(ElementFlag::kPeerAllowsFetch);
    Show({RowOf(low), RowOf(high), RowOf(peer)});

    const ContextMenuSelection selection = SummarizeSelection(list_.SelectedItems());
    EXPECT_EQ(selection.rowCount, 3);
    EXPECT_EQ(selection.elementCount, 3);
    EXPECT_TRUE(selection.localElement);
    EXPECT_TRUE(selection.partialElement);
    EXPECT_EQ(selection.sensitiveCount, 1);
    EXPECT_EQ(selection.directTransferCount, 1);
    EXPECT_FALSE(selection.commonPriority);
    EXPECT_EQ(selection.statuses, ElementStatuses(ElementStatus::kQueued));

    const auto menu = MenuFor(RowOf(low));
    EXPECT_EQ(Describe(*menu),
              "Resume Download|-|Priority>[Low|Normal|High]|-|Edit Download...|Hold Download|" +
                  kShift +
                  "|-|Remove Download|-|View Transfer Details...|Copy URLs To Clipboard|"
                  "Remove From Sensitive Servers|Add to Sensitive Servers|-|Direct Transfer|-|"
                  "View Options...");
}

TEST_F(MainListMenuTest, SendToUploadsTheFinishedFilesToTheChosenHost) {
    DownloadQueueElement& done = Finished("photos.zip");
    DownloadQueueElement& waiting = Add("http://127.0.0.1/later.zip");
    Connect(64, "office");
    gRendezvousHosts["Den"].serviceName = "Den";
    AddRendezvousHost("Den");
    Connect(65, "gone");
    gConnectedHosts.Lock()->erase(65);  // its connection went: no item
    Show({RowOf(done), RowOf(waiting)});

    const auto menu = MenuFor(RowOf(done));
    gui::MenuItem* office = SubmenuItem(*menu, "Send To", "office");
    gui::MenuItem* den = SubmenuItem(*menu, "Send To", "Den");
    ASSERT_NE(office, nullptr);
    ASSERT_NE(den, nullptr);
    EXPECT_EQ(SubmenuItem(*menu, "Send To", "gone"), nullptr);
    EXPECT_EQ(office->icon, FourCC("Remo"));
    EXPECT_EQ(den->icon, FourCC("Rndv"));

    Choose(*office);
    Choose(*den);
    EXPECT_EQ(uploads_->created,
              (std::vector<std::string>{"photos.zip to host64.local:2551 as alice/secret",
                                        "photos.zip to Den as Guest/ (Bonjour)"}));

    // A Bonjour computer that went away by the time of the choice sends nothing.
    gRendezvousHosts.clear();
    Choose(*den);
    EXPECT_EQ(uploads_->created.size(), 2u);
}

TEST_F(MainListMenuTest, OtherOpensTheSendWindowOnlyWithAFileToSend) {
    DownloadQueueElement& waiting = Add("http://127.0.0.1/later.zip");
    const gui::ItemID upload = test::UploadRowOf(1);
    SharingRows::UploadRow row;
    row.state = UploadState::kFinished;
    row.fileSize = 4;
    row.file = folder_ / "sent.bin";
    uploads_->uploads[upload] = row;
    Show({RowOf(waiting)});

    EXPECT_EQ(SubmenuItem(*MenuFor(RowOf(waiting)), "Send To", "Other..."), nullptr);
    Show({upload});
    list_.SetSelectedItems({RowOf(waiting), upload});
    const auto menu = MenuFor(upload);
    gui::MenuItem* other = SubmenuItem(*menu, "Send To", "Other...");
    ASSERT_NE(other, nullptr);
    list_.SetSelectedItems({RowOf(waiting)});
    Choose(*other);
    EXPECT_TRUE(sendWindows_->sent.empty());

    DownloadQueueElement& done = Finished("photos.zip");
    Show({RowOf(done)});
    list_.SetSelectedItems({RowOf(waiting), upload, RowOf(done)});
    Choose(*other);
    ASSERT_EQ(sendWindows_->sent.size(), 1u);
    EXPECT_EQ(sendWindows_->sent[0], (std::vector<fs::path>{*row.file, folder_ / "photos.zip"}));
}

TEST_F(MainListMenuTest, OpenWithStartsTheChosenApplicationOnTheFile) {
    const fs::path data = std::getenv("XDG_DATA_HOME");
    const fs::path applications = data / "applications";
    fs::create_directories(applications);
    const fs::path script = data / "record.sh";
    test::WriteWholeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(script, fs::perms::owner_all);
    test::WriteWholeFile(applications / "recorder.desktop",
                         "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                             script.string() + " %f\nMimeType=text/plain;\n");

    DownloadQueueElement& done = Finished("notes.txt");
    Show({RowOf(done)});
    const auto menu = MenuFor(RowOf(done));
    gui::MenuItem* recorder = SubmenuItem(*menu, "Open With", "Recorder");
    ASSERT_NE(recorder, nullptr) << Describe(*menu);
    Choose(*recorder);
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(data / "opened"); }));
    EXPECT_TRUE(test::WaitUntil(
        [&] { return test::ReadWholeFile(data / "opened") == (folder_ / "notes.txt").string(); }));
}

TEST_F(MainListMenuTest, TheMenuOfAMixedSelectionAsItLooksOnScreen) {
    DownloadQueueElement& done = Finished("photos-2024.zip");
    DownloadQueueElement& half = Add("http://127.0.0.1/ubuntu.iso");
    half.progress = 4096;
    Add("http://127.0.0.1/notes.pdf");
    Connect(64, "Office Mac");
    gRendezvousHosts["Studio"].serviceName = "Studio";
    AddRendezvousHost("Studio");
    Show({RowOf(done), RowOf(half)});

    const auto model = MenuFor(RowOf(done));
    QMenu menu;
    model->Realize(menu, nullptr);
    menu.adjustSize();
    const QImage image = test::Grab(&menu);
    fs::create_directories("screenshots");
    image.save("screenshots/main_list_menu.png");
    const fs::path references = fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference";
    EXPECT_TRUE(test::MatchesReference(image, references / "main_list_menu.png"));

    // Its hosts, each with its kind's icon.
    QMenu* sendTo = nullptr;
    for (QMenu* submenu : menu.findChildren<QMenu*>()) {
        if (submenu->title() == "Send To") {
            sendTo = submenu;
        }
    }
    ASSERT_NE(sendTo, nullptr);
    sendTo->adjustSize();
    const QImage hosts = test::Grab(sendTo);
    hosts.save("screenshots/main_list_menu_send_to.png");
    EXPECT_TRUE(test::MatchesReference(hosts, references / "main_list_menu_send_to.png"));
}

}  // namespace
}  // namespace zl

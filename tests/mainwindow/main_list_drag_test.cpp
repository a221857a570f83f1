// The main list's drags and help tags over the real queue tables: what rows carry when dragged
// out, a queued download dropped on another taking its place, rows from another process
// refused, text from outside queued, files from outside offered for sending.
#include "mainwindow/main_list_drag.h"

#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <filesystem>

#include "core/application.h"
#include "core/host_tables.h"
#include "mainwindow/main_list.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_item_data.h"
#include "queue/container_view.h"
#include "tests/mainwindow/main_list_fakes.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

class MainListDragTest : public test::MainListFixture {
  protected:
    void SetUp() override {
        MainListFixture::SetUp();
        AddStatusColumn(list_);
        AddCellButtonsColumn(list_);
    }

    DownloadQueueElement& Queued(const std::string& name) {
        DownloadQueueElement& element = Add("http://127.0.0.1/" + name);
        list_.AddItems(gui::kNoItem, {RowOf(element)});
        return element;
    }
    // Drops the data on the row (kNoItem: below the rows) as the view does.
    void Drop(const QMimeData& data, gui::ItemID target) {
        QAbstractItemModel* model = list_.View()->model();
        QModelIndex index;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (list_.Items(gui::kNoItem, false)[row] == target) {
                index = model->index(row, 0);
            }
        }
        ASSERT_TRUE(model->canDropMimeData(&data, Qt::MoveAction, -1, -1, index));
        model->dropMimeData(&data, Qt::MoveAction, -1, -1, index);
    }
    std::string Tag(gui::ItemID item, gui::PropertyID property = kNameColumn) {
        return list_.Callbacks().helpTag(item, property);
    }
};

TEST_F(MainListDragTest, RowsDragOutAsTheirURLsAndTheirFiles) {
    DownloadQueueElement& finished = Add("http://anna:pw@127.0.0.1/photos.zip");
    RemoveFromQueueOrder(finished);
    finished.status = ElementStatus::kFinished;
    test::WriteWholeFile(folder_ / "photos.zip", "data");
    RecordFinishedFile(finished, folder_ / "photos.zip");
    DownloadQueueElement& unfinished = Add("http://127.0.0.1/half.iso");
    DownloadQueueElement& remote = Add("http://127.0.0.1/shared.txt");
    remote.hostID = 64;
    const gui::ItemID upload = test::UploadRowOf(1);
    SharingRows::UploadRow row;
    row.file = folder_ / "movie file.mov";
    uploads_->uploads[upload] = row;
    list_.AddItems(gui::kNoItem, {RowOf(finished), RowOf(unfinished), RowOf(remote), upload});

    const auto data =
        list_.MakeDragData({RowOf(finished), RowOf(unfinished), RowOf(remote), upload});
    EXPECT_EQ(data->text().toStdString(),
              "http://127.0.0.1/photos.zip\nhttp://127.0.0.1/half.iso\n"
              "http://127.0.0.1/shared.txt");
    EXPECT_EQ(
        data->urls(),
        (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((folder_ / "photos.zip").string())),
                     QUrl::fromLocalFile(QString::fromStdString(*row.file))}));
    EXPECT_TRUE(data->data("text/uri-list").contains("movie%20file.mov"));
    EXPECT_EQ(gui::ListControl::ReadDragData(*data).rows,
              (std::vector<std::uint32_t>{finished.uid, unfinished.uid, remote.uid}));

    // A peer's item carries its row and its URL only.
    const auto peer = list_.MakeDragData({RowOf(remote)});
    EXPECT_FALSE(peer->hasUrls());
    EXPECT_EQ(gui::ListControl::ReadDragData(*peer).rows, (std::vector<std::uint32_t>{remote.uid}));
}

TEST_F(MainListDragTest, AQueuedDownloadDroppedOnAnotherTakesItsPlace) {
    std::vector<DownloadQueueElement*> queue;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        queue.push_back(&Queued(name));
    }
    Drop(*list_.MakeDragData({RowOf(*queue[4])}), RowOf(*queue[1]));
    EXPECT_EQ(queue[4]->queuePosition, 2);
    EXPECT_EQ(queue[1]->queuePosition, 3);
    EXPECT_EQ(queue[2]->queuePosition, 4);
    EXPECT_EQ(queue[3]->queuePosition, 5);
    EXPECT_EQ(queue[0]->queuePosition, 1);
    EXPECT_EQ(gQueueOrder, (std::vector<std::uint32_t>{queue[0]->uid, queue[4]->uid, queue[1]->uid,
                                                       queue[2]->uid, queue[3]->uid}));
    EXPECT_TRUE(gQueueDirty);

    // Down the queue too.
    Drop(*list_.MakeDragData({RowOf(*queue[0])}), RowOf(*queue[3]));
    EXPECT_EQ(queue[0]->queuePosition, 5);
    EXPECT_EQ(queue[3]->queuePosition, 4);
}

TEST_F(MainListDragTest, NothingMovesOntoARunningRowBelowTheRowsOrFromAnotherProcess) {
    DownloadQueueElement& first = Queued("a");
    DownloadQueueElement& second = Queued("b");
    DownloadQueueElement& running = Queued("c");
    RemoveFromQueueOrder(running);
    running.status = ElementStatus::kDownloading;
    const auto order = gQueueOrder;

    Drop(*list_.MakeDragData({RowOf(second)}), RowOf(running));
    Drop(*list_.MakeDragData({RowOf(second)}), gui::kNoItem);
    EXPECT_EQ(gQueueOrder, order);

    // Rows another process put in a drag are not ours; their URLs still come as text.
    const auto data = list_.MakeDragData({RowOf(second)});
    QByteArray rows = data->data(gui::kRowsMimeType);
    rows.replace(0, rows.indexOf('\n'), "0123abc");
    data->setData(gui::kRowsMimeType, rows);
    data->setText("http://127.0.0.1/from-elsewhere.zip");
    Drop(*data, RowOf(first));
    EXPECT_EQ(gQueueOrder.size(), 3u);
    EXPECT_EQ(FindElement(gQueueOrder.back())->name, "from-elsewhere.zip");
    EXPECT_EQ(first.queuePosition, 1);
}

TEST_F(MainListDragTest, TextFromOutsideBecomesQueuedDownloadsAndJoinsTheShownFolder) {
    CreateFolder(0x100001, "Work");
    gShownContainers = {0x100001};
    QMimeData text;
    text.setText(
        "http://127.0.0.1/one.zip\rhttp://127.0.0.1/two.zip\rabcd\r"
        "ftp://127.0.0.1/three.zip");
    Drop(text, gui::kNoItem);
    ASSERT_EQ(gQueueOrder.size(), 3u);
    for (const std::uint32_t uid : gQueueOrder) {
        const DownloadQueueElement* element = FindElement(uid);
        EXPECT_EQ(element->status, ElementStatus::kQueued);
        EXPECT_EQ(FindFolder(0x100001)->items->count(uid), 1u) << element->name;
        EXPECT_TRUE(windows_->HasRow(RowOf(*element))) << element->name;
    }
    EXPECT_TRUE(sendWindows_->sent.empty());
}

TEST_F(MainListDragTest, FilesFromOutsideOpenOneSendWindowBesideTheirText) {
    QMimeData files;
    const QUrl a = QUrl::fromLocalFile("/home/me/a.txt");
    const QUrl b = QUrl::fromLocalFile("/home/me/b.txt");
    files.setUrls({a, b});
    // As a file manager offers them: their URLs as text too, beside a real link.
    files.setText(a.toString() + "\n" + b.toString() + "\nhttp://127.0.0.1/link.zip");
    Drop(files, gui::kNoItem);
    ASSERT_EQ(sendWindows_->sent.size(), 1u);
    EXPECT_EQ(sendWindows_->sent[0], (std::vector<fs::path>{"/home/me/a.txt", "/home/me/b.txt"}));
    ASSERT_EQ(gQueueOrder.size(), 1u);
    EXPECT_EQ(FindElement(gQueueOrder[0])->name, "link.zip");
    EXPECT_TRUE(windows_->alerts.empty());

    // A browser's link comes as a URL list: it is queued, not sent.
    QMimeData web;
    web.setUrls({QUrl("http://127.0.0.1/page.html")});
    Drop(web, gui::kNoItem);
    EXPECT_EQ(sendWindows_->sent.size(), 1u);
    ASSERT_EQ(gQueueOrder.size(), 2u);
    EXPECT_EQ(FindElement(gQueueOrder[1])->name, "page.html");
}

TEST_F(MainListDragTest, HelpTagsShowURLsWithoutTheirLogIn) {
    DownloadQueueElement& remote = Add("http://anna:secret@127.0.0.1/shared.txt");
    remote.hostID = 64;
    EXPECT_EQ(Tag(RowOf(remote)), "http://127.0.0.1/shared.txt");
    EXPECT_EQ(Tag(RowOf(remote), kCellButtonsColumn), "Reveals this item in the Finder");
    RendezvousHost& den = gRendezvousHosts["Den"];
    den.serviceName = "Den";
    EXPECT_EQ(Tag(RowOf(den)),
              "Click to connect to this computer. Option click to force guest authentication");
    den.connectedHost = std::make_shared<ConnectedHost>();
    EXPECT_EQ(Tag(RowOf(den)), "");
    mainList_->SetHelpTagsEnabled(false);
    EXPECT_EQ(Tag(RowOf(remote)), "");
}

// A status text too long for its column shows whole in the help tag, above the URLs.
TEST_F(MainListDragTest, ACutStatusTextShowsWholeInItsHelpTag) {
    DownloadQueueElement& cancelled = Queued("big.iso");
    cancelled.status = ElementStatus::kCancelled;
    cancelled.fileSize = 10000;
    cancelled.progress = 7820;
    list_.SetColumnWidth(kStatusColumn, 250);
    EXPECT_EQ(Tag(RowOf(cancelled), kStatusColumn), "http://127.0.0.1/big.iso");
    list_.SetColumnWidth(kStatusColumn, 60);
    EXPECT_EQ(Tag(RowOf(cancelled), kStatusColumn), "Cancelled (78.20%)\nhttp://127.0.0.1/big.iso");
    EXPECT_EQ(Tag(RowOf(cancelled)), "http://127.0.0.1/big.iso");
    // A bar is never cut: its percentage takes the room it needs.
    cancelled.status = ElementStatus::kDownloading;
    EXPECT_EQ(Tag(RowOf(cancelled), kStatusColumn), "http://127.0.0.1/big.iso");

    // An upload's tag is its whole status, cut or not, said once.
    const gui::ItemID upload = test::UploadRowOf(1);
    SharingRows::UploadRow failed;
    failed.file = folder_ / "movie.mov";
    failed.state = UploadState::kFailed;
    failed.failureReason = "not a transfer server";
    uploads_->uploads[upload] = failed;
    list_.AddItems(gui::kNoItem, {upload});
    for (const int width : {250, 60}) {
        list_.SetColumnWidth(kStatusColumn, width);
        EXPECT_EQ(Tag(upload, kStatusColumn), "Failed (not a transfer server)") << width;
    }
}

}  // namespace
}  // namespace zl

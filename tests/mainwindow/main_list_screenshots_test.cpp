// The main list as a user sees it: downloads and an upload in each state, drawn by the main
// list's own callbacks, compared with references (and left in screenshots/ of the build folder).
#include <gtest/gtest.h>
#include <QTest>
#include <QTreeView>

#include "core/application.h"
#include "core/event_loop.h"
#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "mainwindow/main_list.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/resources.h"
#include "queue/download_element.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/support/upload_rows_fake.h"

namespace zl {
namespace {

// Holds the id and the record of the single upload beside the inherited uploads map, where Fill()
// enters the finished record under that id.
struct OneUpload : test::UploadRowsFake {
    std::uintptr_t row = 0;
    UploadRow upload;
};

class MainListScreenshots : public ::testing::Test {
  protected:
    // Puts back the globals the drawing depends on, among them the animation tick that one test
    // moves on, so that test order cannot change a picture. The resources folder is set before the
    // icons are registered, and a failed registration keeps the test body from running.
    void SetUp() override {
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
        ASSERT_EQ(RegisterApplicationIcons(), 0);
        ResetQueueTables();
        gSettings = PreferenceSettings{};
        gCurrentContainer = kMyDownloadsContainer;
        gRowAnimationTick = 0;
        ServiceSet services = NullServices();
        // The fixture keeps its own pointer to the same object, which is how Fill() can still add
        // the upload after the services are installed.
        services.Install(sharing);
        InstallServices(std::move(services));
        Fill();
    }
    void TearDown() override {
        ResetQueueTables();
        InstallServices(NullServices());
    }

    // Numbers the element from the rows so far, so the first gets uid 1. The returned reference
    // stays good after the move, because only the owning pointer goes into the table and the
    // element stays where it was allocated.
    DownloadQueueElement& Add(std::string name, ElementStatus status, std::int64_t size,
                              std::int64_t done, std::int32_t priority = kPriorityNormal) {
        auto element = std::make_unique<DownloadQueueElement>();
        element->uid = static_cast<std::uint32_t>(rows.size() + 1);
        element->name = std::move(name);
        element->status = status;
        element->fileSize = size;
        element->progress = done;
        element->priority = priority;
        element->mirrors.push_back({*Url::Parse("http://example.org/" + element->name), {}});
        DownloadQueueElement& record = *element;
        gDownloadElements.Lock()->emplace(record.uid, std::move(element));
        rows.push_back(RowOf(record));
        return record;
    }

    // The order of the calls is the order of the rows in the pictures, and the tests pick rows by
    // index: 3 is the finished download, 4 the failed one. The figures include awkward cases
    // beside plain ones: 2500 of 10000 is a quarter, but a size of -1 or 0 gives no usable share.
    void Fill() {
        Add("debian-12-amd64-netinst.iso", ElementStatus::kQueued, 10000, 2500).queuePosition = 1;
        Add("ubuntu-24.04-desktop-amd64.iso", ElementStatus::kDownloading, 5800000000, 2400000000,
            kPriorityHigh);
        Add("notes.pdf", ElementStatus::kDownloading, -1, 300000);
        // The temporary folder serves as the complete file because it exists on whatever machine
        // runs the test.
        Add("photos-2024.zip", ElementStatus::kFinished, 73400320, 73400320).completeFile =
            FileRef::Create(std::filesystem::temp_directory_path());
        Add("server-backup.tar.gz", ElementStatus::kFailed, 8192, 1024, kPriorityLow);
        Add("podcast-episode-12.mp3", ElementStatus::kHeld, 0, 0);
        sharing->row = test::UploadRowOf(1);
        sharing->upload.fileName = "holiday-video.mov";
        sharing->upload.state = UploadState::kUploading;
        sharing->upload.fileSize = 200000000;
        sharing->upload.bytesTransferred = 120000000;
        sharing->upload.hasFileAlias = true;
        sharing->uploads[sharing->row] = sharing->upload;
        rows.push_back(sharing->row);
    }

    // Column widths and view size are fixed because the grabbed image is compared with a stored
    // one. The window is activated since Qt styles may draw a selection differently in an inactive
    // window.
    void Show(gui::ListControl& list) {
        for (auto property : {kNameColumn, kStatusColumn, kSizeColumn}) {
            AddMainListColumn(list, property);
        }
        AddCellButtonsColumn(list);
        AddPriorityColumn(list);
        list.AddItems(gui::kNoItem, rows);
        list.SetColumnWidth(kNameColumn, 220);
        list.SetColumnWidth(kStatusColumn, 190);
        list.SetColumnWidth(kSizeColumn, 80);
        list.View()->resize(640, 190);
        list.View()->show();
        list.View()->activateWindow();
    }

    static std::filesystem::path Reference(const std::string& name) {
        return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" /
               (name + ".png");
    }
    // Writes below the current working directory, unlike Reference(), which reads from the source
    // tree.
    static void Keep(const QImage& image, const std::string& name) {
        std::filesystem::create_directories("screenshots");
        image.save(QString::fromStdString("screenshots/" + name + ".png"));
    }

    std::shared_ptr<OneUpload> sharing = std::make_shared<OneUpload>();
    std::vector<gui::ItemID> rows;
};

TEST_F(MainListScreenshots, RowsInEachState) {
    gui::ListControl list;
    // Created before Show() so that its callbacks are in place when the rows are added, and
    // declared after the list so that it is destroyed first.
    QueueMainList mainList(list, [] { return std::string(); });
    Show(list);
    list.SetSelectedItems({rows[4]});
    const QImage image = test::Grab(list.View());
    Keep(image, "main_list_states");
    EXPECT_TRUE(test::MatchesReference(image, Reference("main_list_states")));
}

TEST_F(MainListScreenshots, APressedButtonAndTheNextAnimationPhase) {
    gui::ListControl list;
    QueueMainList mainList(list, [] { return std::string(); });
    Show(list);
    gRowAnimationTick += 6;
    const QRect cell = list.CellRect(rows[3], kCellButtonsColumn);
    // The point lies 18 pixels left of the cell's centre; the assertion after the press confirms
    // that it hits button 0 of the finished row.
    const QPoint reveal(cell.center().x() - 18, cell.center().y());
    QTest::mousePress(list.View()->viewport(), Qt::LeftButton, {}, reveal);
    ASSERT_TRUE(mainList.Tracking().IsPressed(rows[3], 0));
    const QImage image = test::Grab(list.View());
    // Comes after the grab, so the picture has the button held down. The pointer is let go 80
    // pixels lower instead of on the spot that was pressed.
    QTest::mouseRelease(list.View()->viewport(), Qt::LeftButton, {}, reveal + QPoint(0, 80));
    Keep(image, "main_list_pressed");
    EXPECT_TRUE(test::MatchesReference(image, Reference("main_list_pressed")));
}

}  // namespace
}  // namespace zl

// Renders the windows as a user sees them: the standard alert and the main list with drawn rows.
// Each image is compared with its reference and also left in screenshots/ of the build folder.
#include <gtest/gtest.h>
#include <QApplication>
#include <QHeaderView>
#include <QTreeView>

#include "mainwindow/main_list_columns.h"
#include "mainwindow/standard_alert.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/painter.h"
#include "platform/gui/resources.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

// References are read from the source tree, while Keep writes relative to the working folder, so a
// run doesn't overwrite them.
std::filesystem::path Reference(const std::string& name) {
    return std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" /
           (name + ".png");
}

// Called before each comparison so that a failed match still leaves its image. An existing folder
// is no error, and an older image of the same name is replaced.
void Keep(const QImage& image, const std::string& name) {
    std::filesystem::create_directories("screenshots");
    image.save(QString::fromStdString("screenshots/" + name + ".png"));
}

class Screenshots : public ::testing::Test {
  protected:
    // The resources folder is set before the icons are registered. A fatal failure in SetUp makes
    // the test framework skip the test body, so no image is compared without its icons.
    void SetUp() override {
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
        ASSERT_EQ(RegisterApplicationIcons(), 0);
    }
};

TEST_F(Screenshots, TheStandardAlert) {
    ShowStandardAlert(0, "The download of \r%@\rfailed because the server could not be found.",
                      {std::string("archive.tar.gz")});
    // The alert is looked up by object name among the top-level widgets; the visibility check
    // passes over a hidden one.
    QWidget* alert = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "StandardAlert" && widget->isVisible()) {
            alert = widget;
        }
    }
    ASSERT_NE(alert, nullptr);
    // A fixed size keeps the image independent of the size the alert picks for itself.
    alert->resize(420, 130);
    const QImage image = test::Grab(alert);
    Keep(image, "standard_alert");
    EXPECT_TRUE(test::MatchesReference(image, Reference("standard_alert")));
    // The grabbed image is already compared, so the alert can go; it isn't touched after this.
    gui::Window::Of(alert)->Release();
    test::ProcessEvents();
}

// Four downloads: running, waiting for its size, finished and failed.
struct Download {
    FourCharCode tag = FourCC("Elem");
    const char* name;
    std::int64_t done;
    // In bytes, or negative while the size isn't known.
    std::int64_t size;
    // Null while running or waiting; otherwise the text that is drawn in place of the progress
    // bar.
    const char* status;
    FourCharCode priority;
};

TEST_F(Screenshots, TheMainListWithDrawnRows) {
    // The addresses of these rows serve as item ids, so they must outlive the list. Being declared
    // first, they are destroyed after it.
    Download rows[] = {
        {FourCC("Elem"), "ubuntu-24.04-desktop-amd64.iso", 2400000000, 5800000000, nullptr,
         FourCC("PriH")},
        {FourCC("Elem"), "notes.pdf", 0, -1, nullptr, FourCC("PriN")},
        {FourCC("Elem"), "photos-2024.zip", 73400320, 73400320, "Complete", FourCC("PriN")},
        {FourCC("Elem"), "server-backup.tar.gz", 1024, 8192, "Failed: server not found",
         FourCC("PriL")},
    };
    auto id = [](Download& d) { return reinterpret_cast<gui::ItemID>(&d); };
    auto of = [](gui::ItemID item) { return reinterpret_cast<const Download*>(item); };

    gui::ListControl list;
    for (auto property : {kNameColumn, kStatusColumn, kSizeColumn}) {
        AddMainListColumn(list, property);
    }
    AddCellButtonsColumn(list);
    AddPriorityColumn(list);
    gui::ListCallbacks callbacks;
    callbacks.itemData = [&](gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                             bool) {
        const Download* d = of(item);
        switch (property) {
            case kNameColumn:
                data.text = d->name;
                GetIconForExtension(d->name, data.iconImage);
                return noErr;
            case kSizeColumn:
                // 5800000000 bytes give "5531.3 MB" and 8192 give "0.0 MB"; an unknown size leaves
                // the cell empty.
                data.text = d->size < 0 ? "" : gui::FormatString("%.1f MB", {d->size / 1048576.0});
                return noErr;
            case kPriorityColumn:
                data.icon = d->priority;
                return noErr;
            // The status and button columns have no data here; drawCell paints them.
            default:
                return errDataBrowserPropertyNotSupported;
        }
    };
    callbacks.drawCell = [&](gui::Painter& painter, gui::ItemID item, gui::PropertyID property,
                             std::uint32_t state, const QRect& cell) {
        const Download* d = of(item);
        const bool active = list.View()->isActiveWindow();
        const bool selected = state & gui::kItemStateSelected;
        // Filled first, as everything after it is painted on top. White text needs both a selected
        // row and an active window.
        if (selected) {
            painter.FillRect(cell, gui::ThemeHighlightColor(active));
        }
        gui::TextStyle style;
        style.color = selected && active ? Qt::white : Qt::black;
        if (property == kCellButtonsColumn) {
            const FourCharCode buttons[] = {FourCC("revL"), FourCC("UplA"), FourCC("Stop")};
            for (int i = 0; i < 3; ++i) {
                // Icons of 16 with a gap of 2, hence steps of 18 from 4 inside the cell, centred
                // in its height.
                painter.PlotIcon(
                    QRectF(cell.x() + 4 + 18 * i, cell.y() + (cell.height() - 16) / 2, 16, 16),
                    buttons[i], gui::IconTransform::kNone);
            }
            return;
        }
        if (d->status) {
            style.horizontal = gui::HAlign::kCenter;
            painter.DrawTextBox(d->status, QRectF(cell).adjusted(5, 0, -5, 0), style);
            return;
        }
        const QRectF bar(cell.x() + 5, cell.y() + 3, 90, cell.height() - 6);
        // Must return before the percentage below, which divides by the size. notes.pdf, with size
        // -1, ends here.
        if (d->size <= 0) {
            painter.DrawProgressBar(bar, {0, 0, 0, true, 5});
            return;
        }
        // The shift turns bytes into whole megabytes, 2288 of 5531 for the first row, where the
        // raw counts would not fit in 32 signed bits. Its percentage multiplies before dividing,
        // in 64 bits, and gives 41%. The text starts 100 into the cell, 5 past the bar, and ends
        // at the cell's right edge.
        painter.DrawProgressBar(bar, {0, d->size >> 20, d->done >> 20, false, 0});
        painter.DrawTextBox(gui::FormatString("%d%%", {d->done * 100 / d->size}),
                            QRectF(bar.right() + 5, cell.y(), cell.width() - 100, cell.height()),
                            style);
    };
    list.SetCallbacks(callbacks);
    list.AddItems(gui::kNoItem, {id(rows[0]), id(rows[1]), id(rows[2]), id(rows[3])});
    // Fixed widths, 480 of the 600 in total, so that the image doesn't hang on default widths.
    list.SetColumnWidth(kNameColumn, 230);
    list.SetColumnWidth(kStatusColumn, 170);
    list.SetColumnWidth(kSizeColumn, 80);
    // The finished row, which shows status text on the highlight.
    list.SetSelectedItems({id(rows[2])});
    list.View()->resize(600, 130);
    list.View()->show();
    // Asked for before the grab because drawCell picks its highlight and text colours by whether
    // the window is active.
    list.View()->activateWindow();
    const QImage image = test::Grab(list.View());
    Keep(image, "main_list");
    EXPECT_TRUE(test::MatchesReference(image, Reference("main_list")));
}

}  // namespace
}  // namespace zl

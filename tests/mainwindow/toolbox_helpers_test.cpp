/*
 * Checks a set of free helper functions, each in a small scene of its own: extension icons, menus,
 * drag contents, controls by number, window appearance, modal alerts and toolbar items. There is
 * no shared fixture, so a test that needs the resources folder sets it itself. The icon cache and
 * the .desktop files written here outlast the test that made them. A modal alert holds up its
 * caller until it is answered, so those tests queue a zero timer first, which inspects and accepts
 * the box from inside the alert's own event loop.
 */
#include "mainwindow/toolbox_helpers.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <fstream>

#include "platform/gui/icons.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/resources.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl {
namespace {

TEST(ToolboxHelpers, IconsAreCachedByTheLastExtension) {
    QIcon icon;
    // The cache key is what follows the last dot, here "gz" and not "tar.gz".
    EXPECT_EQ(GetIconForExtension("archive.tar.gz", icon), noErr);
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(IsExtensionIconCached("gz"));
    EXPECT_FALSE(IsExtensionIconCached("tar.gz"));
    // A name without a dot still gets an icon but leaves no cache entry. "name." below does have
    // an extension, an empty one, and is cached under the empty string. The check for "" before it
    // holds only while nothing has asked for such a name earlier.
    EXPECT_EQ(GetIconForExtension("README", icon), noErr);
    EXPECT_FALSE(IsExtensionIconCached("README"));
    EXPECT_FALSE(IsExtensionIconCached(""));
    EXPECT_EQ(GetIconForExtension("name.", icon), noErr);
    EXPECT_TRUE(IsExtensionIconCached(""));
}

TEST(ToolboxHelpers, MenuSeparatorsAreNeverDoubledAndMarksClear) {
    gui::Menu menu;
    // A separator is left out when the menu is empty or already ends in one. So three calls and
    // one item make two entries: "Open" and a single separator.
    AppendMenuSeparator(menu);
    EXPECT_EQ(menu.ItemCount(), 0);
    menu.AppendItem("Open", FourCC("Open")).checked = true;
    AppendMenuSeparator(menu);
    AppendMenuSeparator(menu);
    EXPECT_EQ(menu.ItemCount(), 2);
    // Items are numbered from 1, so the separator after "Open" is item 2.
    EXPECT_TRUE(menu.Item(2)->separator);
    EXPECT_EQ(ClearMenuMarks(&menu), noErr);
    EXPECT_FALSE(menu.Item(1)->checked);
    EXPECT_EQ(ClearMenuMarks(nullptr), paramErr);
}

TEST(ToolboxHelpers, OpenWithListsTheApplicationsForTheFileType) {
    // XDG_DATA_HOME has to be set by the test environment before this runs; the entries are
    // written below it.
    const auto apps = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(apps);
    // Zip is second in the list of types, so the whole list has to be searched. The later group
    // has a Name of its own, which must not replace "Unpacker". The temporary stream closes at the
    // end of the statement, so the file is complete before the menu is built.
    std::ofstream(apps / "zz-unpacker.desktop")
        << "[Desktop Entry]\nType=Application\nName=Unpacker\nExec=unpack %f\n"
           "MimeType=text/html;application/zip;\n[Desktop Action x]\nName=Other\n";
    std::ofstream(apps / "zz-hidden.desktop")
        << "[Desktop Entry]\nName=Hidden\nMimeType=application/zip;\nNoDisplay=true\n";
    // Its type list has no closing semicolon and must match all the same.
    std::ofstream(apps / "zz-nameless.desktop") << "[Desktop Entry]\nMimeType=application/zip\n";
    std::ofstream(apps / "zz-text.desktop") << "[Desktop Entry]\nName=Text\nMimeType=text/plain;\n";
    gui::Menu menu;
    // The path need not exist: the type is found from the file's name.
    BuildOpenWithMenu("/nowhere/archive.zip", menu);
    std::vector<std::string> titles;
    // The machine may have other applications for this type, so the test searches the titles and
    // does not compare the whole menu.
    for (int i = 1; i <= menu.ItemCount(); ++i) {
        titles.push_back(menu.Item(i)->title);
    }
    auto at = std::find(titles.begin(), titles.end(), "Unpacker");
    ASSERT_NE(at, titles.end());
    // In the order of the entries' names; one without a name shows its file name.
    ASSERT_NE(at, titles.begin());
    EXPECT_EQ(*(at - 1), "zz-nameless.desktop");
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Hidden"), 0);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Text"), 0);
    // Turns a position in titles, counted from 0, into a menu item, counted from 1: the title at
    // index 3 belongs to item 4.
    const auto& url = menu.Item(static_cast<int>(at - titles.begin()) + 1)
                          ->properties.at({kAppCreator, kMenuItemURLProperty});
    EXPECT_EQ(std::any_cast<std::string>(url), (apps / "zz-unpacker.desktop").string());
}

TEST(ToolboxHelpers, DragKinds) {
    QMimeData text, files, web;
    // Text that reads like a URL is still a text drag, and a URL counts as a file only when it is
    // local: the web address below is no file drag.
    text.setText("http://127.0.0.1/");
    files.setUrls({QUrl::fromLocalFile("/tmp/a.zip")});
    web.setUrls({QUrl("http://127.0.0.1/a.zip")});
    EXPECT_TRUE(IsTextDrag(text));
    EXPECT_FALSE(IsTextDrag(files));
    EXPECT_FALSE(IsFileDrag(text));
    EXPECT_TRUE(IsFileDrag(files));
    EXPECT_FALSE(IsFileDrag(web));
}

TEST(ToolboxHelpers, ControlsByNumberAndMissingArtwork) {
    QWidget widget;
    auto* label = new QLabel(&widget);
    gui::SetControlNumber(label, 28);
    gui::Window* window = gui::Window::Attach(&widget);
    QWidget* found = nullptr;
    EXPECT_EQ(GetWindowControl(window, 28, found), noErr);
    EXPECT_EQ(found, label);
    // An unknown number and a missing window give different errors, so a caller can tell which of
    // the two went wrong.
    EXPECT_EQ(GetWindowControl(window, 29, found), errUnknownControl);
    EXPECT_EQ(GetWindowControl(nullptr, 28, found), errInvalidWindowRef);

    gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
    QIcon icon;
    EXPECT_EQ(RegisterBundleIcon(kAppCreator, FourCC("None"), "no such icon", icon), fnfErr);
    EXPECT_TRUE(icon.isNull());
    EXPECT_EQ(RegisterApplicationIcons(), 0);
    // Given as a number because é is the single byte 0x8E in Mac Roman but two bytes in UTF-8,
    // which would not fit a four-character code.
    EXPECT_FALSE(gui::IconFor(kAppCreator, 0x528E7375).isNull());  // 'Résu'
    EXPECT_FALSE(gui::IconFor(kAppCreator, FourCC("_Tup")).isNull());
}

TEST(ToolboxHelpers, AppearanceSwitchesTheLookAndRetitlesTheMenuItem) {
    QWidget widget;
    gui::Window* window = gui::Window::Attach(&widget);
    gui::Menu menuBar;
    auto view = std::make_shared<gui::Menu>("View");
    // The item carries the command and sits one level below the menu bar, so the helper has to
    // look inside submenus to find it.
    view->AppendItem("Switch Appearance to brushed metal", kSwitchAppearanceCommand);
    menuBar.AppendItem("View").submenu = view;

    ApplyQueueWindowAppearance(*window, &menuBar, true, "Switch Appearance to Aqua");
    EXPECT_TRUE(window->IsMetal());
    EXPECT_EQ(view->Item(1)->title, "Switch Appearance to Aqua");
    // Without a menu bar the window still changes its look, but the title has nowhere to go and
    // the item keeps its earlier one.
    ApplyQueueWindowAppearance(*window, nullptr, false, "ignored without a menu bar");
    EXPECT_FALSE(window->IsMetal());
    EXPECT_EQ(view->Item(1)->title, "Switch Appearance to Aqua");
}

TEST(ToolboxHelpers, TheFormattedAlertIsModalAndAnswersOK) {
    std::string shown;
    // Queued before the alert is run, because RunModalAlert does not return until the box is
    // accepted.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text().toStdString();
        box->accept();
    });
    EXPECT_EQ(RunModalAlert(AlertType::Stop, "Could not open %s (%d)",
                            {std::string("the plugin file"), std::int64_t{-43}}),
              kAlertOKButton);
    EXPECT_EQ(shown, "Could not open the plugin file (-43)");
}

// Runs an alert, answers it, and tells which window it stood over.
const QWidget* ParentOfAnsweredAlert() {
    const QWidget* parent = nullptr;
    // Capturing parent by reference works because the timer fires while RunModalAlert is still
    // running. The box's parent is read before accept(), since the box may be gone afterwards.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        parent = box->parentWidget();
        qobject_cast<QMessageBox*>(box)->accept();
    });
    RunModalAlert(AlertType::Note, "%s", {std::string("The port must be a number.")});
    return parent;
}

TEST(ToolboxHelpers, TheAlertStandsOverTheActiveWindow) {
    QWidget dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // If the platform did not make the dialog active, the check below would say nothing about the
    // helper, so the test stops here.
    ASSERT_EQ(QApplication::activeWindow(), &dialog);
    EXPECT_EQ(ParentOfAnsweredAlert(), &dialog);
}

// From the floater, the alert belongs to the main window: the window manager keeps it above it.
TEST(ToolboxHelpers, FromTheFloaterTheAlertStandsOverTheMainWindow) {
    QWidget main;
    gui::Window::Attach(&main);
    main.show();
    // Marks main as the application's main window. The floater is the active window when the alert
    // opens, yet main is the expected parent.
    gui::MenuBar::Instance().SetHost(&main);
    QWidget floater;
    gui::Window::Attach(&floater)->SetFloating(true, false);
    floater.show();
    QApplication::setActiveWindow(&floater);
    EXPECT_EQ(ParentOfAnsweredAlert(), &main);
}

TEST(ToolboxHelpers, TheTwoCustomToolbarItemsAreFoundByIdentifierAndClass) {
    // Declared before the toolbar and so destroyed after it, which keeps the delegate alive for as
    // long as the toolbar may call it.
    struct Delegate : gui::ToolbarDelegate {
        std::vector<std::string> DefaultIdentifiers() override {
            return {kBandwidthToolbarItem, kSearchToolbarItem};
        }
        std::vector<std::string> AllowedIdentifiers() override { return DefaultIdentifiers(); }
        std::shared_ptr<gui::ToolbarItem> CreateItem(const std::string& id) override {
            auto item = std::make_shared<gui::ToolbarItem>(id);
            // The search item is built with the wrong class: it must not be taken.
            item->className = id == kBandwidthToolbarItem ? kSliderToolbarItemClass : "other";
            item->instanceData = std::string("slider data");
            return item;
        }
    } delegate;
    gui::Toolbar toolbar("com.quarnel.zephlow.mainToolbar", delegate);
    // With no stored layout, the toolbar is filled from DefaultIdentifiers(), which puts the
    // bandwidth item at index 0.
    toolbar.Load(std::nullopt);
    std::any* slider = GetBandwidthToolbarItem(toolbar);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(std::any_cast<std::string>(*slider), "slider data");
    EXPECT_EQ(GetSearchToolbarItem(toolbar), nullptr);
    // Takes out the bandwidth item. The slider pointer obtained above must not be used after this.
    toolbar.RemoveItem(0);
    EXPECT_EQ(GetBandwidthToolbarItem(toolbar), nullptr);
}

}  // namespace
}  // namespace zl

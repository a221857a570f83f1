/*
 * Test fixtures stacked in layers: settings and queue tables first, then a queue that records its
 * commands, then a menu bar driven by mouse and key input. A test fills the tables with Download,
 * builds the window once through Build or BuildWithMenuBar, drives it, and reads what the
 * recorders kept. The fixture shares ownership of the window, sidebar and recorders with the
 * installed services, so a test can inspect them directly. Teardown goes from the menu bar down to
 * the queue tables.
 */
#pragma once

// The queue window built over the real queue tables, with the sidebar, the main list and
// confirmation sheets that answer as told.

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/application.h"
#include "mainwindow/confirmation.h"
#include "mainwindow/menu_bar.h"
#include "mainwindow/queue_window.h"
#include "mainwindow/sidebar.h"
#include "mainwindow/source_list_view.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/command_status.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/resources.h"
#include "platform/prefs/user_defaults.h"
#include "queue/container_view.h"
#include "queue/download_events.h"
#include "queue/folders.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/null_services.h"

namespace zl {

// The confirmation sheets answer as told and are recorded; with `shown` the real one asks.
class ConfirmingWindows : public test::RecordingWindows {
  public:
    // The question is noted before it is answered, so `asked` counts it in both modes. The `zl::`
    // is needed: the bare name would find this member and recurse.
    Confirmation RunConfirmation(std::string_view window) override {
        asked.emplace_back(window);
        return shown ? zl::RunConfirmation(window) : answer;
    }
    Confirmation answer{true, false};
    bool shown = false;
    std::vector<std::string> asked;
};

class QueueWindowTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        gui::SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
        // A failure here ends SetUp; googletest then skips the test body but still runs TearDown.
        ASSERT_EQ(RegisterApplicationIcons(), 0);
        // These globals outlive a test, so each test sets them to the same start.
        gCurrentContainer = kMyDownloadsContainer;
        gActiveDownloadCount = 0;
        CreateShownContainerSet();
        UserDefaults::Standard().Set("show received files", Value::Boolean(true));
        QApplication::clipboard()->clear();
    }
    void TearDown() override {
        // Replaces the set that shares ownership of the window and sidebar; without this the
        // resets below would drop only the fixture's own references.
        InstallServices(NullServices());
        window_.reset();
        sidebar_.reset();
        // Events still posted run here, before the base class takes the queue tables down.
        test::ProcessEvents();
        QueueTest::TearDown();
    }

    void Build() {
        sidebar_ = std::make_shared<Sidebar>();
        window_ = std::make_shared<QueueWindowService>(sidebar_);
        ServiceSet services = NullServices();
        services.Install(dialogs_);
        services.Install(sidebar_);
        services.Install(window_);
        services.Install(window_->MainListPiece());
        // Comes after the common pieces and before the set is installed, so a derived fixture's
        // services are in place when the window is created.
        AddPieces(services);
        InstallServices(services);
        window_->CreateQueueWindow();
        ASSERT_NE(window_->Window(), nullptr);
        test::ProcessEvents();
    }

    // Real pieces a test adds over the null ones.
    virtual void AddPieces(ServiceSet& /*services*/) {}

    QWidget* Control(std::int32_t id) { return window_->Window()->GetControl(id); }
    // A separator is listed as 0 to keep its position: a row 5, a separator and a row 7 give {5,
    // 0, 7}.
    std::vector<std::uint32_t> SidebarRows() {
        std::vector<std::uint32_t> ids;
        for (const RowRef& row : *sidebar_->Rows()) {
            ids.push_back(row->IsSeparator() ? 0 : row->Identifier());
        }
        return ids;
    }
    OSStatus Command(FourCharCode command) {
        return gui::SendCommand(command, window_->Window()->Target());
    }
    OSStatus ListCommand(FourCharCode command) {
        return gui::SendCommand(command, gui::ControlTarget(window_->List().View()));
    }
    // Writes the state straight into the element without checking `done` against `size`. The
    // reference is to the queue's own element, so a test can go on changing it.
    DownloadQueueElement& Download(const std::string& name, ElementStatus status, std::int64_t size,
                                   std::int64_t done) {
        DownloadQueueElement& element = Add("http://127.0.0.1/" + name);
        element.status = status;
        element.fileSize = size;
        element.progress = done;
        return element;
    }

    // Exists before Build, so a test can set `answer` or `shown` first; the two pointers below
    // stay null until Build.
    std::shared_ptr<ConfirmingWindows> dialogs_ = std::make_shared<ConfirmingWindows>();
    std::shared_ptr<Sidebar> sidebar_;
    std::shared_ptr<QueueWindowService> window_;
};

class RecordingQueueCommands : public NullQueue {
  public:
    void StartSelectedItems() override { done.push_back("start"); }
    void StopSelectedItems() override { done.push_back("stop"); }
    // Ignores the ask flag: `confirm` alone decides, and when unset the removal counts as agreed.
    // A refusal leaves `done` unchanged, and no element is removed either way.
    void RemoveSelectedItems(bool /*ask*/) override {
        if (!confirm || confirm()) {
            done.push_back("remove");
        }
    }
    std::vector<std::string> done;
    std::function<bool()> confirm;  // the queue's question before a removal, when set
};

class QueueCommandsTest : public QueueWindowTest {
  protected:
    // An override that does not call this one leaves `queue_` out of the services, and its `done`
    // stays empty.
    void AddPieces(ServiceSet& services) override { services.Install(queue_); }
    std::shared_ptr<RecordingQueueCommands> queue_ = std::make_shared<RecordingQueueCommands>();
};

// The window's menu bar, as the application installs it over the window.
class QueueWindowMenusTest : public QueueCommandsTest {
  protected:
    void BuildWithMenuBar() {
        Build();
        ResetMenuBarMode();
        InstallMenuBar();
        QWidget* widget = window_->Window()->Widget();
        gui::MenuBar::Instance().SetHost(widget);
        widget->show();
        QApplication::setActiveWindow(widget);
        // Clicks and keys go through the window system, so the window must be on screen before a
        // test sends them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    }
    void TearDown() override {
        // The menu bar is one shared instance, so it lets go of the host widget before the base
        // class destroys the window.
        gui::MenuBar::Instance().SetHost(nullptr);
        gui::MenuBar::Instance().SetMenus({});
        ResetMenuBarMode();
        gui::CommandStatus::Instance().Clear();
        QueueCommandsTest::TearDown();
    }
    // Lets the window system's events and the posted ones run.
    static void Settle() {
        test::ProcessEvents();
        // The pause gives the window system time to respond; the second pass handles what arrived
        // meanwhile.
        QTest::qWait(20);
        test::ProcessEvents();
    }
    // Clicks the menu's title in the menu bar and waits for the menu to open.
    static QMenu* OpenMenu(const QString& title) {
        QMenuBar* bar = gui::MenuBar::Instance().Widget();
        for (QAction* action : bar->actions()) {
            // Qt marks a shortcut letter with '&', so a title "&File" matches "File".
            if (action->menu() && action->text().remove('&') == title) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(action).center());
                if (!QTest::qWaitFor([&] { return action->menu()->isVisible(); })) {
                    ADD_FAILURE() << "the menu " << title.toStdString() << " did not open";
                    return nullptr;
                }
                Settle();
                return action->menu();
            }
        }
        ADD_FAILURE() << "no menu " << title.toStdString();
        return nullptr;
    }
    static QAction* ItemOf(QMenu& menu, FourCharCode command) {
        for (QAction* action : menu.actions()) {
            // An item without data would convert to 0, hence the validity check first. Submenus
            // are not searched.
            if (action->data().isValid() && action->data().toUInt() == command) {
                return action;
            }
        }
        return nullptr;
    }
    // A key, to wherever the window system sends it: the open menu, else the focus.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
        Settle();
    }
    // The menu item as it is shown once its menu opens.
    QAction* ShownItem(FourCharCode command) {
        for (QAction* menu : gui::MenuBar::Instance().Widget()->actions()) {
            if (menu->menu()) {
                // Emitting the signal by hand runs the handlers tied to opening, without a menu
                // popping up.
                emit menu->menu()->aboutToShow();
            }
        }
        for (QAction* action : gui::MenuBar::Instance().Widget()->findChildren<QAction*>()) {
            if (action->data().isValid() && action->data().toUInt() == command) {
                return action;
            }
        }
        return nullptr;
    }
};

}  // namespace zl

// The Add and Edit Download dialogs and the transfer log window as a user meets them, offscreen.
#include "mainwindow/download_dialogs.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include "mainwindow/transfer_log_window.h"
#include "platform/desktop/desktop_actions.h"
#include "platform/gui/commands.h"
#include "platform/gui/log_view.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "queue/download_events.h"
#include "tests/platform/gui/gui_test_environment.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

fs::path Reference(const std::string& name) {
    return fs::path(ZL_TEST_SOURCE_ROOT) / "tests/mainwindow/data/reference" / (name + ".png");
}

class DownloadDialogsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        gui::SetResourcesFolder(fs::path(ZL_TEST_SOURCE_ROOT) / "resources");
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (gui::Window* window = gui::Window::Of(widget); window && widget->isVisible()) {
                window->Release();
            }
        }
        test::ProcessEvents();
        QueueTest::TearDown();
    }
    template <typename W>
    static W* Find(gui::Window* window, const char* name) {
        return window->Widget()->findChild<W*>(name);
    }
};

TEST_F(DownloadDialogsTest, ReturnStartsALineAndEnterAddsTheDownloads) {
    gui::Window* window = ShowAddDownloadDialog();
    ASSERT_NE(window, nullptr);
    QPointer<QWidget> widget = window->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
    auto* urls = Find<QPlainTextEdit>(window, "urls");
    EXPECT_EQ(QApplication::focusWidget(), urls);
    QTest::keyClick(urls, Qt::Key_Enter, Qt::KeypadModifier);  // empty: the dialog stays
    test::ProcessEvents();
    ASSERT_FALSE(widget.isNull());

    QTest::keyClicks(urls, "http://a.test/x.bin");
    QTest::keyClick(urls, Qt::Key_Return);
    QTest::keyClicks(urls, "http://b.test/y.bin");
    EXPECT_EQ(urls->toPlainText().toStdString(), "http://a.test/x.bin\nhttp://b.test/y.bin");
    auto* connections = Find<QLineEdit>(window, "connections");
    connections->setFocus();
    connections->clear();
    QTest::keyClicks(connections, "a1b2");  // digits only
    EXPECT_EQ(connections->text().toStdString(), "12");
    QTest::keyClick(connections, Qt::Key_Return);  // Return confirms nothing
    EXPECT_TRUE(gQueueOrder.empty());
    QTest::keyClick(connections, Qt::Key_Enter, Qt::KeypadModifier);
    test::ProcessEvents();
    EXPECT_TRUE(widget.isNull());
    ASSERT_EQ(gQueueOrder.size(), 2u);
    EXPECT_EQ(FindElement(gQueueOrder[1])->name, "y.bin");
    EXPECT_EQ(FindElement(gQueueOrder[1])->connections, 12);
}

TEST_F(DownloadDialogsTest, OneEditDialogPerDownloadAndItsOKWritesTheFields) {
    DownloadQueueElement& element = Add("http://a.test/x.bin");
    gui::Window* window = ShowEditDownloadDialog(element.uid);
    ASSERT_NE(window, nullptr);
    QPointer<QWidget> widget = window->Widget();
    EXPECT_TRUE(element.editing);
    EXPECT_EQ(ShowEditDownloadDialog(element.uid), nullptr);
    EXPECT_EQ(window->Title(), "Edit Download: x.bin");
    auto* urls = Find<QPlainTextEdit>(window, "urls");
    EXPECT_EQ(urls->toPlainText().toStdString(), "http://a.test/x.bin");
    Find<QLineEdit>(window, "connections")->setText("7");
    gui::SetControlValue(window->GetControl(1024), 3);
    QTest::mouseClick(Find<QAbstractButton>(window, "ok"), Qt::LeftButton);
    test::ProcessEvents();
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ(element.connections, 7);
    EXPECT_EQ(element.priority, kPriorityHigh);
    EXPECT_FALSE(element.editing);

    window = ShowEditDownloadDialog(element.uid);
    ASSERT_NE(window, nullptr);
    widget = window->Widget();
    urls = Find<QPlainTextEdit>(window, "urls");
    urls->setPlainText("gopher://a.test/x");
    QTest::mouseClick(Find<QAbstractButton>(window, "ok"), Qt::LeftButton);
    test::ProcessEvents();
    EXPECT_FALSE(widget.isNull());  // refused: it stays, with the queue's alert
    EXPECT_EQ(windows_->alerts.size(), 1u);
    widget->close();  // the close box keeps nothing
    test::ProcessEvents();
    EXPECT_TRUE(widget.isNull());
    EXPECT_FALSE(element.editing);
    EXPECT_EQ(element.mirrors[0].url.Text(), "http://a.test/x.bin");
}

TEST_F(DownloadDialogsTest, Screenshots) {
    DownloadQueueElement& element = Add("http://files.example.com/archive.tar.gz");
    for (gui::Window* window : {ShowAddDownloadDialog("http://files.example.com/a.iso"),
                                ShowEditDownloadDialog(element.uid)}) {
        ASSERT_NE(window, nullptr);
        const std::string name = window->Widget()->objectName().toStdString();
        // The destination shows a folder of the sandbox; the picture shows a fixed one.
        gui::SetControlText(window->GetControl(10), "/home/user/Downloads");
        window->Widget()->resize(500, 440);
        EXPECT_TRUE(test::MatchesReference(test::Grab(window->Widget()), Reference(name))) << name;
    }
}

class TransferLogTest : public DownloadDialogsTest {
  protected:
    QPlainTextEdit* Text(gui::Window* window) {
        return qobject_cast<QPlainTextEdit*>(window->GetControl(kTransferLogText));
    }
    std::string Shown(gui::Window* window) { return Text(window)->toPlainText().toStdString(); }
};

TEST_F(TransferLogTest, TheWindowFillsLiveAndStaysAtTheEnd) {
    DownloadQueueElement& element = Add("http://a.test/x.bin");
    gui::Window* window = ShowTransferLogWindow(element.uid);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Title(), "Transfer information for x.bin");
    EXPECT_EQ(Shown(window), gui::kNoTransferInformation);

    ClearTransferLog(element);  // the download starts
    EXPECT_EQ(Shown(window), "");
    AppendTransferLog(element.uid, "GET /x.bin HTTP/1.1\r\n");
    EXPECT_EQ(Shown(window), "GET /x.bin HTTP/1.1\n");
    AppendTransferLog(element.uid, "HTTP/1.1 200 OK\n");
    EXPECT_EQ(Shown(window), "GET /x.bin HTTP/1.1\nHTTP/1.1 200 OK\n");
    for (int i = 0; i < 300; ++i) {
        AppendTransferLog(element.uid, "Range: bytes=" + std::to_string(i) + "-\r");
    }
    std::string whole = *element.log;
    std::replace(whole.begin(), whole.end(), '\r', '\n');
    EXPECT_EQ(Shown(window), whole);
    const QScrollBar* bar = Text(window)->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(element.logDirty);

    // A second window takes over; the first keeps what it showed.
    gui::Window* second = ShowTransferLogWindow(element.uid);
    AppendTransferLog(element.uid, "done\r");
    EXPECT_NE(Shown(second).find("done"), std::string::npos);
    EXPECT_EQ(Shown(window).find("done"), std::string::npos);
    QPointer<QWidget> closed = second->Widget();
    closed->close();
    test::ProcessEvents();
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(element.logWindow.expired());
    AppendTransferLog(element.uid, "after\r");  // no window to address
    EXPECT_TRUE(element.logDirty);
}

TEST_F(TransferLogTest, CopyToEmailOpensTheMailClientWithTheWholeLog) {
    EXPECT_EQ(TransferLogMailURL("help@x.test", "a=b&c?d #%\r"),
              "mailto:help@x.test?subject=Transfer%20Log&body=a%3Db%26c%3Fd%20%23%25%0D%0A");
    // The opener records its arguments instead of opening anything.
    const fs::path record = test::SandboxRoot() / "opened.txt";
    const fs::path opener = test::SandboxRoot() / "opener.sh";
    test::WriteWholeFile(opener, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    SetOpenCommand(opener.string());

    DownloadQueueElement& element = Add("http://a.test/x.bin");
    ClearTransferLog(element);
    AppendTransferLog(element.uid, "GET /x.bin?a=1&b=2 HTTP/1.1\r\n");
    gui::Window* window = ShowTransferLogWindow(element.uid);
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(window->GetControl(kTransferLogEmailButton)),
                      Qt::LeftButton);
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }));
    EXPECT_EQ(test::ReadWholeFile(record),
              TransferLogMailURL(kDefaultSupportAddress, *element.log) + "|");
    SetOpenCommand("xdg-open");
}

}  // namespace
}  // namespace zl

/*
 * Follows commands through chains of event targets, from a control to its window to the
 * application, and checks how a window closes. The fixture builds a real window from test
 * resources and records each handler's call in order. Commands are sent at once or posted to the
 * queue, and a posted one has to be received and dispatched before a handler sees it.
 */
#include "platform/gui/commands.h"

#include <gtest/gtest.h>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <list>

#include "platform/gui/nib.h"
#include "platform/gui/resources.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetResourcesFolder(test::GuiTestData() / "resources");
        ASSERT_EQ(GetNibReference("testnib")->CreateWindow("controls", window), noErr);
        button = window->GetControl(8);
    }
    void TearDown() override {
        // The pointer is null if the window was never made or if a test has already given it up,
        // and it must not be released twice.
        if (window) {
            window->Release();
        }
        // Lets deferred deletions run before the next test starts.
        test::ProcessEvents();
    }

    // A handler on the target that records the command and answers `result`.
    void Record(const std::shared_ptr<EventTarget>& target, const char* name, OSStatus result) {
        // The handler's reference is stored in the fixture. A list keeps its elements in place as
        // it grows, so references to earlier ones stay valid.
        handlers.emplace_back();
        InstallCommandHandler(
            target,
            [this, name, result](FourCharCode command) {
                seen.push_back(std::string(name) + ":" + FourCCToString(command));
                return result;
            },
            handlers.back());
    }

    Window* window = nullptr;
    QWidget* button = nullptr;
    std::vector<std::string> seen;
    std::list<EventHandlerRef> handlers;
};

TEST_F(CommandsTest, ACommandPassesFromControlToWindowToApplicationUntilHandled) {
    // Installed from the outermost target inward, while the calls come the other way round: the
    // order follows the chain and not the installation.
    Record(MainEventTarget(), "app", noErr);
    Record(window->Target(), "window", eventNotHandledErr);
    Record(ControlTarget(button), "control", eventNotHandledErr);
    EXPECT_EQ(SendCommand(FourCC("Tst1"), ControlTarget(button)), noErr);
    // An answer of eventNotHandledErr passes the command on, and noErr from the application ends
    // it.
    EXPECT_EQ(seen, (std::vector<std::string>{"control:Tst1", "window:Tst1", "app:Tst1"}));

    seen.clear();
    Record(window->Target(), "window2", noErr);
    EXPECT_EQ(SendCommand(FourCC("Tst2"), ControlTarget(button)), noErr);
    // On one target the newest handler is asked first. It handles the command, so neither the
    // older window handler nor the application hears it.
    EXPECT_EQ(seen, (std::vector<std::string>{"control:Tst2", "window2:Tst2"}));
}

TEST_F(CommandsTest, AButtonSendsItsCommandAndAPostedCommandArrivesLater) {
    Record(window->Target(), "window", noErr);
    QTest::mouseClick(button, Qt::LeftButton);
    // The code has four characters, so "ok" is padded with two spaces.
    EXPECT_EQ(seen, (std::vector<std::string>{"window:ok  "}));

    seen.clear();
    EXPECT_EQ(PostCommand(FourCC("Post"), window->Target()), noErr);
    // Posting just queues the command; nothing is delivered until the event is taken out and
    // dispatched by hand below.
    EXPECT_TRUE(seen.empty());
    Event event;
    // A zero timeout does not wait, so the event must already be in the queue.
    ASSERT_EQ(ReceiveNextEvent(Duration::zero(), event), noErr);
    SendEventToEventTarget(event, EventDispatcherTarget());
    EXPECT_EQ(seen, (std::vector<std::string>{"window:Post"}));
    EXPECT_EQ(PostCommand(FourCC("Post"), nullptr), paramErr);
}

TEST_F(CommandsTest, TheStandardHandlerReleasesAClosedWindowUnlessAHandlerRefuses) {
    int closedEvents = 0;
    EventHandlerRef closed, refuse;
    InstallEventHandler(
        window->Target(), {{kEventClassWindow, kEventWindowClosed}},
        [&](HandlerCall&, Event&) {
            ++closedEvents;
            return noErr;
        },
        closed);
    InstallEventHandler(
        window->Target(), {{kEventClassWindow, kEventWindowClose}},
        [](HandlerCall&, Event&) { return noErr; }, refuse);
    window->InstallStandardHandler();
    window->Show();
    // QPointer turns null when the widget is deleted, so the deletion can be checked without
    // touching a dangling pointer.
    QPointer<QWidget> widget = window->Widget();
    widget->close();
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(closedEvents, 0);

    // With the refusing handler gone, the same close request now reaches the standard handler.
    refuse.Remove();
    widget->close();
    EXPECT_EQ(closedEvents, 1);
    // The widget is deleted through the event loop, so events must run before the check.
    test::ProcessEvents();
    EXPECT_TRUE(widget.isNull());
    // The standard handler has released the window, so the fixture must not release it again.
    window = nullptr;
}

}  // namespace
}  // namespace zl::gui

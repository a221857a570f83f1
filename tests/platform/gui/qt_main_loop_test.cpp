/*
 * Runs the run loop and the event queue on top of Qt's event loop and checks both directions.
 * Timers and main-thread calls must work while Qt's own exec() runs, and the application event
 * loop and ReceiveNextEvent must work with Qt underneath. Events posted by workers or timers go
 * through the main event queue. Exit codes and time-outs show whether a loop ended as intended.
 */
#include "platform/gui/qt_main_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/runtime/main_thread.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

// Our main loop running inside Qt's: every case owns a QCoreApplication with the backend
// installed, and takes the backend off before the application goes.
class RuntimeQtMainLoop : public ::testing::Test {
  protected:
    // Members are built before this body runs and destroyed after the destructor's body, so the
    // application exists for the backend's whole life.
    RuntimeQtMainLoop() { SetMainLoopBackend(std::make_unique<QtMainLoopBackend>()); }
    ~RuntimeQtMainLoop() override { SetMainLoopBackend(nullptr); }

    // QCoreApplication keeps references to argc and argv, so they are members declared before app_
    // and outlive it.
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
};

TEST_F(RuntimeQtMainLoop, MainLoopTimerFiresInsideQtsOwnLoop) {
    int fired = 0;
    auto timer = RunLoop::Main().AddTimer(1ms, 1ms, [&](RunLoopTimer& self) {
        if (++fired == 3) {
            // The third firing stops the repeating timer before asking Qt to quit, so the count
            // stays at 3.
            self.Invalidate();
            QCoreApplication::quit();
        }
    });
    // A guard so a broken backend fails instead of hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(fired, 3);
}

TEST_F(RuntimeQtMainLoop, EventPostedByAWorkerIsReceivedAndDispatched) {
    int handled = 0;
    EventHandlerRef handler;
    InstallEventHandler(
        MainEventTarget(), {{FourCC("ZLDc"), 1}},
        [&](HandlerCall&, Event&) {
            ++handled;
            QuitApplicationEventLoop();
            return noErr;
        },
        handler);
    std::thread worker([] { MainEventQueue()->Post(Event(FourCC("ZLDc"), 1)); });
    RunApplicationEventLoop();
    worker.join();
    EXPECT_EQ(handled, 1);
    Event none;
    // The queue is empty again, so the wait runs out and the event is not delivered twice.
    EXPECT_EQ(ReceiveNextEvent(1ms, none), eventLoopTimedOutErr);
}

TEST_F(RuntimeQtMainLoop, RunOnMainThreadWhileQtRunsItsLoop) {
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        RunOnMainThread([&] { ran = true; });
        // The quit is requested after the RunOnMainThread call and is queued to the application's
        // own thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    worker.join();
    EXPECT_TRUE(ran);
}

TEST_F(RuntimeQtMainLoop, ReceiveWaitsForTimersAndTimesOut) {
    bool fired = false;
    auto timer = RunLoop::Main().AddTimer(5ms, 0s, [&](RunLoopTimer&) {
        fired = true;
        MainEventQueue()->Post(Event(FourCC("Tick"), 0));
    });
    Event event;
    // The queue starts empty, so the wait can succeed only if the 5 ms timer runs during it and
    // posts the event.
    ASSERT_EQ(ReceiveNextEvent(10s, event), noErr);
    EXPECT_TRUE(fired);
    EXPECT_EQ(event.Class(), FourCC("Tick"));
    EXPECT_EQ(ReceiveNextEvent(5ms, event), eventLoopTimedOutErr);
}

}  // namespace
}  // namespace zl

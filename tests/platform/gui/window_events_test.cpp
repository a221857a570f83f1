// What a window and its controls tell their handlers, the keys of its default and cancel
// buttons, its modal runs and its frame.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <list>
#include <thread>

#include "platform/gui/commands.h"
#include "platform/gui/control_events.h"
#include "platform/gui/modal_dialog.h"
#include "platform/gui/nib.h"
#include "platform/gui/qt_main_loop.h"
#include "platform/gui/resources.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/run_loop.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

// Each test gets a fresh "dialog" window that is not yet shown. Handlers are kept in the fixture
// so that TearDown can remove them while the objects they capture still exist.
class WindowEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetResourcesFolder(test::GuiTestData() / "resources");
        ASSERT_EQ(GetNibReference("testnib")->CreateWindow("dialog", window), noErr);
        widget = window->Widget();
    }
    void TearDown() override {
        handlers.clear();
        // A test may have deleted the widget already. The guarded pointer is null then, and the
        // window must not be released again.
        if (widget) {
            window->Release();
        }
        test::ProcessEvents();
    }

    // Records every event of these kinds that reaches the window, with what it came from.
    void RecordAtWindow(const std::vector<EventTypeSpec>& kinds) {
        handlers.emplace_back();
        // An entry reads class/kind, then "=value" and " part n" when the event carries those
        // parameters, for example "cntl/151=1". The handler answers eventNotHandledErr, so
        // recording does not stop the event from going further.
        InstallEventHandler(
            window->Target(), kinds,
            [this](HandlerCall&, Event& event) {
                std::string entry =
                    FourCCToString(event.Class()) + "/" + std::to_string(event.Kind());
                if (const auto value =
                        event.FindParameterValue<std::int32_t>(kEventParamControlValue)) {
                    entry += "=" + std::to_string(*value);
                }
                if (const auto part =
                        event.FindParameterValue<std::int32_t>(kEventParamControlPart)) {
                    entry += " part " + std::to_string(*part);
                }
                seen.push_back(entry);
                return eventNotHandledErr;
            },
            handlers.back());
    }

    // Unlike RecordAtWindow this answers noErr, so the command ends at the window and goes no
    // further.
    void RecordCommands() {
        handlers.emplace_back();
        InstallCommandHandler(
            window->Target(),
            [this](FourCharCode command) {
                seen.push_back(FourCCToString(command));
                return noErr;
            },
            handlers.back());
    }

    // Focus and key tests need the active window. A failed assertion here leaves only this helper,
    // not the test that called it.
    void ShowActive() {
        window->Select();
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
    }

    Window* window = nullptr;
    // Becomes null by itself when the widget is deleted, which is how TearDown and the tests learn
    // that the window has gone.
    QPointer<QWidget> widget;
    std::vector<std::string> seen;
    // A list, so that a reference handed to an install call keeps its address when more are added.
    std::list<EventHandlerRef> handlers;
};

TEST_F(WindowEventsTest, UserChangesOfControlsReachTheWindow) {
    RecordAtWindow({{kEventClassControl, kEventControlHit},
                    {kEventClassControl, kEventControlValueFieldChanged},
                    {kEventClassTextField, kEventTextDidChange},
                    {kEventClassControl, kEventControlSetFocusPart}});
    ShowActive();
    auto* name = qobject_cast<QLineEdit*>(window->GetControl(1));
    name->setFocus();
    QTest::keyClicks(name, "a");
    qobject_cast<QAbstractButton*>(window->GetControl(7))->click();
    window->GetControl(7)->setFocus();
    // Calling the signal directly stands for the user's choice. Index 1 is reported as value 2,
    // because control values count from 1.
    qobject_cast<QComboBox*>(window->GetControl(3))->activated(1);
    // What the program sets is no user's change.
    SetControlText(name, "set");
    // In order: the field gains the focus (part 1), the letter typed changes its text, and the
    // click sets control 7 to 1. Then the field loses the focus (part 0), control 7 gains it, and
    // the combo box reports 2. SetControlText adds no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"cntl/7 part 1", "txfd/1", "cntl/151=1",
                                              "cntl/7 part 0", "cntl/7 part 1", "cntl/1=2"}));
}

TEST_F(WindowEventsTest, ReturnAndEnterAreToldApartAndPressTheDefaultButtonWhenUnhandled) {
    RecordCommands();
    ShowActive();
    QWidget* name = window->GetControl(1);
    name->setFocus();
    std::vector<std::int32_t> keys;
    EventHandlerRef keyHandler;
    InstallEventHandler(
        ControlTarget(name), {{kEventClassKeyboard, kEventRawKeyDown}},
        [&keys](HandlerCall&, Event& event) {
            const auto code = event.FindParameterValue<std::int32_t>(kEventParamKeyMacCharCodes);
            keys.push_back(code.value_or(0));
            // Only Enter is claimed here. Return and Escape are declined, which lets them go on to
            // the default and cancel buttons.
            return code == kEnterCharCode ? noErr : eventNotHandledErr;
        },
        keyHandler);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focus;
        std::vector<std::string> commands;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, name, {"ok  "}},
        {Qt::Key_Enter, Qt::KeypadModifier, name, {}},
        {Qt::Key_Escape, Qt::NoModifier, name, {"not!"}},
        {Qt::Key_Return, Qt::NoModifier, window->GetControl(2), {}},  // a new line
    };
    // Return gives "ok  " and Escape gives "not!". Enter gives no command because the key handler
    // took it. In control 2, Return belongs to the text being edited, so it presses no button.
    for (const auto& c : cases) {
        seen.clear();
        c.focus->setFocus();
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_EQ(seen, c.commands) << c.key;
    }
    // Three codes from four key presses: the last one went to control 2, which does not have this
    // handler.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{kReturnCharCode, kEnterCharCode, kEscapeCharCode}));
}

TEST_F(WindowEventsTest, AModalRunEndsWithTheCodeOfEachButton) {
    handlers.emplace_back();
    InstallCommandHandler(
        window->Target(),
        [this](FourCharCode command) {
            // The command code itself becomes the result of the run, so each button can be told
            // from the others.
            window->EndModal(static_cast<std::int32_t>(command));
            return noErr;
        },
        handlers.back());
    for (const std::int32_t id : {4, 5, 6}) {
        auto* button = qobject_cast<QAbstractButton*>(window->GetControl(id));
        // RunModal blocks, so the click is queued beforehand and takes place once the modal loop
        // handles events.
        QTimer::singleShot(0, button, [button] { button->click(); });
        FourCharCode expected = 0;
        // The expected code is read from the button's own property, so the test does not repeat
        // the codes held in the nib.
        ParseFourCC(button->property(kCommandProperty).toString().toStdString(), expected);
        EXPECT_EQ(window->RunModal(), static_cast<std::int32_t>(expected)) << id;
        EXPECT_FALSE(window->IsRunningModal());
    }
}

TEST_F(WindowEventsTest, AWindowFreedDuringItsModalRunEndsItWithCancel) {
    // The runtime's timers keep running during the run, as in the application; one frees the
    // window.
    SetMainLoopBackend(std::make_unique<QtMainLoopBackend>());
    // A zero interval makes this a single firing, one millisecond after the run may start. It
    // deletes the widget while RunModal is still waiting inside it.
    auto timer =
        RunLoop::Main().AddTimer(std::chrono::milliseconds(1), std::chrono::milliseconds(0),
                                 [this](RunLoopTimer&) { delete widget.data(); });
    EXPECT_EQ(window->RunModal(), static_cast<std::int32_t>(kHICommandCancel));
    // With the widget gone, TearDown leaves the window alone.
    EXPECT_TRUE(widget.isNull());
    SetMainLoopBackend(nullptr);
}

// A question waiting for its answer holds back only the user's input to other windows: what
// workers post goes on being handled, and a quit answers it with Cancel and reaches the
// application loop afterwards.
class ModalLoopTest : public WindowEventsTest {
  protected:
    // Marks the events posted by worker threads, so that the counting handler receives no others.
    static constexpr FourCharCode kWorkerEvent = FourCC("ZLwk");

    // Differs from the answers the tests expect, so a run ended by the time limit shows up as a
    // wrong result.
    static constexpr std::int32_t kStillWaiting = -1;

    void SetUp() override {
        // The base set-up comes first, because the time limit below uses the widget as its context
        // and is dropped along with it.
        WindowEventsTest::SetUp();
        SetMainLoopBackend(std::make_unique<QtMainLoopBackend>());
        // A loop that stops handling the queue fails the test instead of hanging it.
        QTimer::singleShot(10000, widget, [this] { window->EndModal(kStillWaiting); });
    }
    void TearDown() override {
        Event left;
        // The main event queue is shared between tests, so a leftover quit or worker event would
        // reach the next one. It is emptied while the backend is still installed, and the window
        // is released last.
        while (ReceiveNextEvent(Duration::zero(), left) == noErr) {
        }
        SetMainLoopBackend(nullptr);
        WindowEventsTest::TearDown();
    }
    // Each worker event is counted; the one numbered `last` ends the run with 'ok  '.
    void CountWorkerEvents(int last) {
        handlers.emplace_back();
        InstallEventHandler(
            MainEventTarget(), {{kWorkerEvent, 1}},
            [this, last](HandlerCall&, Event&) {
                // The counter is raised before the comparison, so it starts at 1 and a `last` of 0
                // never ends the run.
                if (++workerEvents == last) {
                    window->EndModal(static_cast<std::int32_t>(kHICommandOK));
                }
                return noErr;
            },
            handlers.back());
    }
    // Takes the next event off the queue, so a second call looks at the one after it. It does not
    // wait: an empty queue gives false.
    static bool QuitIsNext() {
        Event next;
        return ReceiveNextEvent(Duration::zero(), next) == noErr &&
               next.Class() == kEventClassApplication && next.Kind() == kEventAppQuit;
    }
    int workerEvents = 0;
};

TEST_F(ModalLoopTest, WorkersEventsAreHandledWhileAModalQuestionWaits) {
    CountWorkerEvents(3);
    // The end of a loop under the question (start-up's short run) waits for that loop; what
    // comes after it is handled meanwhile.
    std::thread worker([] {
        // The quit is posted ahead of the three worker events. All three must be handled although
        // it stands before them, and the third ends the run.
        QuitApplicationEventLoop();
        for (int i = 0; i < 3; ++i) {
            MainEventQueue()->Post(Event(kWorkerEvent, 1));
        }
    });
    EXPECT_EQ(window->RunModal(), static_cast<std::int32_t>(kHICommandOK));
    worker.join();
    EXPECT_EQ(workerEvents, 3);
    // The quit was held back during the run and not lost, and no worker event is left in front of
    // it.
    EXPECT_TRUE(QuitIsNext());
}

// Counts the closes a question receives; one that refuses them is answered by the user a
// moment after the first, with `answer`.
class CloseCounter : public QObject {
  public:
    CloseCounter(QWidget* question, std::function<void()> answer)
        : QObject(question), answer_(std::move(answer)) {
        question->installEventFilter(this);
    }
    int closes = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Only the first close schedules the answer, 200 ms later. That leaves time for a repeated
        // close to be counted, which would break the expectation of exactly one.
        if (event->type() == QEvent::Close && ++closes == 1 && answer_) {
            QTimer::singleShot(200, this, answer_);
        }
        // The event is only watched; the question still decides whether to close.
        return false;
    }

  private:
    // Empty when the question is expected to close by itself, and then no answer is scheduled.
    std::function<void()> answer_;
};

TEST_F(ModalLoopTest, AQuitClosesEachOpenQuestionOnceAndWaitsForThoseThatStay) {
    const struct {
        const char* name;
        bool innerStays;  // a message box without an escape button
        bool outerStays;  // a close handler that takes the close
        QMessageBox::StandardButton innerAnswer;
        FourCharCode outerAnswer;
    } cases[] = {
        {"both close", false, false, QMessageBox::Cancel, kHICommandCancel},
        {"the inner one stays", true, false, QMessageBox::Save, kHICommandCancel},
        {"the outer one stays", false, true, QMessageBox::Cancel, kHICommandOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both questions start afresh in each case; otherwise the close handler installed for "the
        // outer one stays" would last beyond its case.
        handlers.clear();
        workerEvents = 0;
        // With 0 the worker's event is counted but ends nothing, so it is the quit that has to
        // close the questions.
        CountWorkerEvents(0);
        if (c.outerStays) {
            handlers.emplace_back();
            InstallEventHandler(
                window->Target(), {{kEventClassWindow, kEventWindowClose}},
                [](HandlerCall&, Event&) { return noErr; }, handlers.back());
        }
        auto* outerCloses =
            new CloseCounter(widget, c.outerStays ? std::function<void()>([this] {
                                 window->EndModal(static_cast<std::int32_t>(kHICommandOK));
                             })
                                                  : nullptr);
        std::vector<std::string> answers;
        int innerCloses = 0;
        // A message box over the modal window: the quit closes both, innermost first, and the
        // worker's event posted before the quit is handled first.
        auto timer =
            RunLoop::Main().AddTimer(Duration::zero(), Duration::zero(), [&](RunLoopTimer&) {
                QMessageBox box(QMessageBox::Information, "t", "inner",
                                c.innerStays ? QMessageBox::Save | QMessageBox::Apply
                                             : QMessageBox::Ok | QMessageBox::Cancel);
                // A time limit for the inner question as well, since the one in SetUp ends only
                // the outer run.
                QTimer::singleShot(10000, &box, [&box] { box.done(kStillWaiting); });
                auto* closes = new CloseCounter(&box, c.innerStays ? std::function<void()>([&box] {
                    box.button(QMessageBox::Save)->click();
                })
                                                                   : nullptr);
                std::thread worker([] {
                    // The order of posting matters: the worker's event goes in before the quit and
                    // has to be counted by the time both questions have been answered.
                    MainEventQueue()->Post(Event(kWorkerEvent, 1));
                    QuitApplication();
                });
                const int answer = box.exec();
                worker.join();
                // Copied before the box leaves this scope, because the counter is destroyed with
                // it.
                innerCloses = closes->closes;
                answers.push_back("inner " + std::to_string(answer));
            });
        // RunModal returns before its answer is appended, while the inner answer is appended
        // during the run. The inner entry therefore comes first.
        answers.push_back("outer " + std::to_string(window->RunModal()));
        // When the inner one stays, it is answered with Save after its single close and the outer
        // one then ends with Cancel. When the outer one stays, the inner one ends with Cancel and
        // the outer one with 'ok  '.
        EXPECT_EQ(answers,
                  (std::vector<std::string>{
                      "inner " + std::to_string(c.innerAnswer),
                      "outer " + std::to_string(static_cast<std::int32_t>(c.outerAnswer))}));
        EXPECT_EQ(innerCloses, 1);
        EXPECT_EQ(outerCloses->closes, 1);
        // The window is reused by the next case, so its counter is removed here and does not go on
        // watching alongside the new one.
        delete outerCloses;
        EXPECT_EQ(workerEvents, 1);
        EXPECT_TRUE(QuitIsNext());
    }
}

TEST_F(WindowEventsTest, AFrameIsSavedAndRestoredByNameOnTheScreen) {
    PreferenceDomain domain("com.quarnel.test", PreferenceScope::CurrentUserAnyHost);
    window->SetBounds(QRect(40, 50, 320, 210));
    window->SaveFrame(domain, "Dialog");
    window->SetBounds(QRect(0, 0, 300, 200));
    // Frames are stored by name, so one that was never saved gives false.
    EXPECT_FALSE(window->RestoreFrame(domain, "Other"));
    ASSERT_TRUE(window->RestoreFrame(domain, "Dialog"));
    EXPECT_EQ(window->Bounds(), QRect(40, 50, 320, 210));

    window->SetBounds(QRect(-5000, -5000, 300, 200));
    // The window lies wholly off the screen and is moved until all of it fits the available area.
    window->ConstrainToScreen();
    const QRect screen = widget->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->Bounds()));
    window->Centre();
    EXPECT_EQ(window->Bounds().center(), screen.center());

    window->SetMinimumSize(QSize(200, 100));
    window->SetResizable(false);
    // A window that cannot be resized has its largest size fixed at its present size. Making it
    // resizable again must bring back the minimum of 200 by 100 set earlier.
    EXPECT_EQ(widget->maximumSize(), widget->size());
    window->SetResizable(true);
    EXPECT_EQ(widget->minimumSize(), QSize(200, 100));
}

}  // namespace
}  // namespace zl::gui

namespace zl::gui {
namespace {

// Uses the "alert" window of the same nib. As in the fixture above, the widget is watched so that
// a window already freed by a test is not released twice.
class ModalDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetResourcesFolder(test::GuiTestData() / "resources");
        ASSERT_EQ(GetNibReference("testnib")->CreateWindow("alert", window), noErr);
        widget = window->Widget();
    }
    void TearDown() override {
        if (widget) {
            window->Release();
        }
        test::ProcessEvents();
    }

    Window* window = nullptr;
    QPointer<QWidget> widget;
};

TEST_F(ModalDialogTest, EndsWithThePressedButtonsCodeAndTheCheckBoxState) {
    const struct {
        const char* press;  // a button's name, or a key
        bool tick;
        FourCharCode command;
    } cases[] = {
        {"ok", false, kHICommandOK},        {"ok", true, kHICommandOK},
        {"cancel", true, kHICommandCancel}, {"other", true, FourCC("othr")},
        {"Return", true, kHICommandOK},     {"Escape", false, kHICommandCancel},
        {"close", true, kHICommandCancel},
    };
    for (const auto& c : cases) {
        // The same window serves all the cases, so a tick left by the previous one has to be
        // cleared.
        SetControlValue(window->GetControl(kDialogCheckBox), 0);
        // The steps are registered first because RunModalDialog blocks; they are carried out once
        // the dialog is showing.
        test::WhenModalShows([&c](QWidget* dialog) {
            if (c.tick) {
                QTest::mouseClick(dialog->findChild<QAbstractButton*>("check"), Qt::LeftButton);
            }
            const std::string press = c.press;
            if (press == "Return" || press == "Escape") {
                QTest::keyClick(dialog, press == "Return" ? Qt::Key_Return : Qt::Key_Escape);
            } else if (press == "close") {
                // Closing the window counts as Cancel, the same answer as the Escape key gives.
                dialog->close();
            } else {
                QTest::mouseClick(dialog->findChild<QAbstractButton*>(c.press), Qt::LeftButton);
            }
        });
        const ModalAnswer answer = RunModalDialog(*window, nullptr);
        // Compared as text, so a failure shows readable codes instead of numbers.
        EXPECT_EQ(FourCCToString(answer.command), FourCCToString(c.command)) << c.press;
        // The check box state is reported with each answer, Cancel included.
        EXPECT_EQ(answer.checkBoxOn, c.tick) << c.press;
        EXPECT_FALSE(window->IsRunningModal());
    }
}

TEST_F(ModalDialogTest, SitsInTheAlertPositionOverItsOwner) {
    Window* owner = nullptr;
    ASSERT_EQ(GetNibReference("testnib")->CreateWindow("dialog", owner), noErr);
    owner->SetBounds(QRect(100, 100, 600, 500));
    owner->Show();
    PlaceInAlertPosition(*window, owner);
    const QRect frame = owner->Widget()->frameGeometry();
    // The window is centred on its owner from side to side, but its top edge lies between the
    // owner's top and the owner's middle line.
    EXPECT_EQ(window->Bounds().center().x(), frame.center().x());
    EXPECT_GT(window->Bounds().top(), frame.top());
    EXPECT_LT(window->Bounds().top(), frame.center().y());
    // The fixture knows nothing of this second window, so the test releases it itself.
    owner->Release();
}

TEST_F(ModalDialogTest, AControllersHandlersGoWithItsWindow) {
    std::weak_ptr<int> state;
    int commands = 0;
    {
        // The controller owns a shared integer whose only other observer is the weak pointer
        // outside. When that pointer expires, the controller has been destroyed.
        struct Counting : WindowController {
            Counting(Window& window, int& count)
                : WindowController(window), held(std::make_shared<int>(0)) {
                HandleCommands([&count](FourCharCode) {
                    ++count;
                    return noErr;
                });
            }
            std::shared_ptr<int> held;
        };
        // The window keeps the controller, so it lives on after this block, where only a reference
        // to it goes out of scope.
        Counting& controller = MakeController<Counting>(*window, commands);
        state = controller.held;
        EXPECT_EQ(ControllerOf<Counting>(*window), &controller);
    }
    // Holding the target keeps it alive past its window, so a command can still be sent to it
    // afterwards.
    const std::shared_ptr<EventTarget> target = window->Target();
    SendCommand(FourCC("abcd"), target);
    EXPECT_EQ(commands, 1);
    window->Release();
    // Events are processed after the release so that any deletion still waiting in the queue is
    // carried out before the checks.
    test::ProcessEvents();
    EXPECT_TRUE(state.expired());
    SendCommand(FourCC("abcd"), target);
    // The count stays at 1: the handler was removed together with the controller, and its
    // reference to `commands` is no longer used.
    EXPECT_EQ(commands, 1);
}

}  // namespace
}  // namespace zl::gui

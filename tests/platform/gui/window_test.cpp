/*
 * Checks the nib loader and the Window and control functions against real Qt widgets. The fixture
 * points the resource folder at the test data, and Load builds a new window from the nib
 * "testnib", whose controls the tests then address by number. A loaded window is a raw pointer
 * that the test hands back with Release; ProcessEvents follows, so that work left to the event
 * loop is done before the next test. The radio group and option key tests build what they need
 * themselves and use no nib.
 */
#include "platform/gui/window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "platform/gui/nib.h"
#include "platform/gui/resources.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { SetResourcesFolder(test::GuiTestData() / "resources"); }

    Window* Load(std::string_view name = "controls") {
        Nib* nib = GetNibReference("testnib");
        EXPECT_NE(nib, nullptr);
        Window* window = nullptr;
        // A failed creation is recorded but does not stop the caller: gtest's ASSERT macros work
        // only in functions that return void. The window then stays null, so a test can assert on
        // the result itself.
        EXPECT_EQ(nib->CreateWindow(name, window), noErr);
        return window;
    }
};

TEST_F(WindowTest, EveryControlOfANibIsFoundByID) {
    Window* window = Load();
    ASSERT_NE(window, nullptr);
    for (int id = 1; id <= 8; ++id) {
        QWidget* control = nullptr;
        EXPECT_EQ(window->GetControlByID({kControlSignature, id}, control), noErr) << id;
        EXPECT_EQ(ControlNumber(control), id);
        EXPECT_EQ(Window::Of(control), window);
    }
    QWidget* none = nullptr;
    EXPECT_EQ(window->GetControlByID({kControlSignature, 99}, none), errUnknownControl);
    // ID 1 exists under kControlSignature, so this fails only because the signature is compared as
    // well as the number.
    EXPECT_EQ(window->GetControlByID({FourCC("Othr"), 1}, none), errUnknownControl);
    window->Release();
    test::ProcessEvents();
}

TEST_F(WindowTest, TheControlsOfANibAsTheyLookOnScreen) {
    Window* window = Load();
    SetControlText(window->GetControl(2), "http://127.0.0.1/file.zip");
    SetControlText(window->GetControl(3), "secret");
    SetControlValue(window->GetControl(4), 1);
    SetControlValue(window->GetControl(7), 1);
    // The size is fixed before the grab because the layout, and with it the picture, depends on
    // it; a new size needs a new reference image.
    window->SetBounds(QRect(0, 0, 320, 260));
    window->Show();
    EXPECT_TRUE(test::MatchesReference(test::Grab(window->Widget()),
                                       test::GuiTestData() / "reference/nib_controls.png"));
    window->Release();
    test::ProcessEvents();
}

TEST_F(WindowTest, ControlValuesFollowTheToolbox) {
    Window* window = Load();
    // A carriage return, the classic Mac line end, goes in and a newline comes out, so text with
    // "\r" does not read back byte for byte.
    SetControlText(window->GetControl(1), "line one\rline two");
    EXPECT_EQ(GetControlText(window->GetControl(1)), "line one\nline two");
    SetControlText(window->GetControl(3), "secret");
    EXPECT_EQ(GetControlText(window->GetControl(3)), "secret");
    // Password mode changes only what is drawn; the text read back above is still the plain one.
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->GetControl(3))->echoMode(), QLineEdit::Password);

    SetControlValue(window->GetControl(4), 1);
    EXPECT_EQ(GetControlValue(window->GetControl(4)), 1);
    SetControlValue(window->GetControl(4), 2);
    EXPECT_EQ(GetControlValue(window->GetControl(4)), 2);

    // The value of a popup counts from 1 while QComboBox counts its items from 0: the first item
    // answers 1, and 2 selects "Two".
    EXPECT_EQ(GetControlValue(window->GetControl(5)), 1);
    SetControlValue(window->GetControl(5), 2);
    EXPECT_EQ(GetControlText(window->GetControl(5)), "Two");
    // The new items replace those from the nib; had they been appended, the count would be above
    // 3.
    SetPopupItems(window->GetControl(5), {"a", "b", "c"});
    EXPECT_EQ(qobject_cast<QComboBox*>(window->GetControl(5))->count(), 3);

    auto* bar = qobject_cast<QProgressBar*>(window->GetControl(6));
    // The maximum has to come first: QProgressBar ignores a value outside its range, so 150 would
    // be lost under Qt's default maximum of 100.
    SetControlMaximum(bar, 200);
    SetControlValue(bar, 150);
    EXPECT_EQ(GetControlValue(bar), 150);
    SetProgressIndeterminate(bar, true);
    // Qt draws a moving busy bar when minimum and maximum are both 0, so this state takes the
    // place of the 200 set before.
    EXPECT_EQ(bar->maximum(), 0);

    auto* disclosure = qobject_cast<QToolButton*>(window->GetControl(7));
    SetControlValue(disclosure, 1);
    EXPECT_EQ(disclosure->arrowType(), Qt::DownArrow);
    EXPECT_EQ(GetControlValue(disclosure), 1);
    window->Release();
    test::ProcessEvents();
}

// A radio group's value is the number of its own checked button; a group inside keeps its own.
TEST(RadioGroups, AGroupCountsOnlyItsOwnButtons) {
    QWidget root;
    auto* outer = new QWidget(&root);
    SetControlNumber(outer, 3);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->addWidget(new QRadioButton("once", outer));
    // The inner buttons get a parent of their own because Qt makes radio buttons exclusive among
    // siblings; under one parent, checking "c" would uncheck "weekly".
    auto* inner = new QWidget(outer);
    SetControlNumber(inner, 5);
    auto* innerLayout = new QVBoxLayout(inner);
    for (const char* title : {"a", "b", "c"}) {
        innerLayout->addWidget(new QRadioButton(title, inner));
    }
    outerLayout->addWidget(inner);
    outerLayout->addWidget(new QRadioButton("weekly", outer));

    EXPECT_EQ(GetControlValue(outer), 0);
    // "weekly" is number 2 of the outer group although a, b and c stand before it in the layout,
    // since those belong to the inner one.
    SetControlValue(outer, 2);
    SetControlValue(inner, 3);
    EXPECT_EQ(GetControlValue(outer), 2);
    EXPECT_EQ(GetControlValue(inner), 3);
    EXPECT_EQ(GetControlText(inner->findChildren<QRadioButton*>()[2]), "c");
    // A number outside the group changes nothing.
    SetControlValue(outer, 3);
    // GetControlValue answers 0 when no button is checked, yet setting 0 does not clear the
    // choice: inner stays at 3.
    SetControlValue(inner, 0);
    EXPECT_EQ(GetControlValue(outer), 2);
    EXPECT_EQ(GetControlValue(inner), 3);
}

TEST(OptionKey, CtrlCountsAsOption) {
    EXPECT_TRUE(HasOptionModifier(Qt::AltModifier));
    // Further modifiers do no harm: Ctrl with Shift still counts, while Shift and Meta without
    // Ctrl or Alt do not.
    EXPECT_TRUE(HasOptionModifier(Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(HasOptionModifier(Qt::ShiftModifier | Qt::MetaModifier));
}

TEST_F(WindowTest, MissingNibsAndWindowsFailPlainly) {
    EXPECT_EQ(GetNibReference("no such nib"), nullptr);
    EXPECT_EQ(GetNibReference("../nibs"), nullptr);
    Window* window = nullptr;
    EXPECT_EQ(GetNibReference("testnib")->CreateWindow("absent", window),
              kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(window, nullptr);
}

TEST_F(WindowTest, TheNibCacheCreatesAReferenceOnce) {
    const int before = NibCacheCreationCount();
    Nib* first = GetNibReference("testnib");
    Nib* second = GetNibReference("testnib");
    EXPECT_EQ(first, second);
    // An earlier test in the same process may already have loaded this nib, so the count grows by
    // 0 or 1 and an exact number would depend on test order.
    EXPECT_LE(NibCacheCreationCount(), before + 1);
    GetNibReference("absent");
    GetNibReference("absent");
    EXPECT_LE(NibCacheCreationCount(), before + 1);
}

TEST_F(WindowTest, PropertiesAreReleasedOnRemovalAndWithTheWindow) {
    auto counter = std::make_shared<int>(0);
    std::weak_ptr<int> watch = counter;
    Window* window = Load();
    window->SetProperty(FourCC("Zeph"), FourCC("elem"), counter);
    // Drops the test's own reference, which leaves the copy in the window as the sole owner. The
    // weak pointer can then tell when the property is let go without keeping it alive.
    counter.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_NE(window->GetPropertyAs<std::shared_ptr<int>>(FourCC("Zeph"), FourCC("elem")), nullptr);
    EXPECT_EQ(window->RemoveProperty(FourCC("Zeph"), FourCC("elem")), noErr);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(window->RemoveProperty(FourCC("Zeph"), FourCC("elem")), errWindowPropertyNotFound);

    auto kept = std::make_shared<int>(1);
    watch = kept;
    // Moved, not copied, so that no reference stays behind in the test and the pointer can expire
    // with the window.
    window->SetProperty(FourCC("Zeph"), FourCC("keep"), std::move(kept));
    window->Release();
    test::ProcessEvents();
    EXPECT_TRUE(watch.expired());
}

TEST_F(WindowTest, ASheetIsModalToItsWindowOnly) {
    Window* parent = Load();
    Window* other = Load();
    Window* sheet = Load();
    parent->Show();
    other->Show();
    sheet->ShowAsSheet(*parent);
    EXPECT_EQ(sheet->SheetParent(), parent);
    EXPECT_EQ(sheet->Widget()->windowModality(), Qt::WindowModal);
    // A widget has a QWindow only once its native window exists, so this holds only after the
    // sheet is shown; the transient parent is read from it next.
    ASSERT_NE(sheet->Widget()->windowHandle(), nullptr);
    EXPECT_EQ(sheet->Widget()->windowHandle()->transientParent(), parent->Widget()->windowHandle());
    EXPECT_EQ(QApplication::activeModalWidget(), sheet->Widget());
    EXPECT_EQ(other->SheetParent(), nullptr);
    // The sheet's controls are its own, never its window's.
    delete parent->GetControl(2);
    // With control 2 gone from the parent, a search that strayed into the sheet would find the
    // sheet's control 2 and return it here instead of null.
    EXPECT_EQ(parent->GetControl(2), nullptr);
    EXPECT_NE(sheet->GetControl(2), nullptr);
    sheet->Release();
    parent->Release();
    other->Release();
    test::ProcessEvents();
}

TEST_F(WindowTest, AttributesAndTheClosedHandler) {
    Window* window = Load();
    window->SetTitle("Queue");
    EXPECT_EQ(window->Title(), "Queue");
    window->SetBounds(QRect(10, 20, 300, 200));
    // Only the size is compared, as the window system may place a top-level window somewhere other
    // than 10, 20.
    EXPECT_EQ(window->Bounds().size(), QSize(300, 200));
    window->Show();
    window->SetFloating(true);
    EXPECT_TRUE(window->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing window flags in Qt hides a visible widget, so SetFloating has to leave a shown
    // window shown.
    EXPECT_TRUE(window->IsVisible());
    window->SetOpacity(0.5);
    // Qt keeps opacity in steps of 1/255, so 0.5 reads back as about 0.498 and an exact comparison
    // would fail.
    EXPECT_NEAR(window->Widget()->windowOpacity(), 0.5, 0.01);
    window->ShowWithoutActivating();
    EXPECT_TRUE(window->IsVisible());
    // The attribute must not outlast the call, or a later plain Show would not activate the window
    // either.
    EXPECT_FALSE(window->Widget()->testAttribute(Qt::WA_ShowWithoutActivating));
    window->Release();
    test::ProcessEvents();
}

// Floating over our own windows only: on top while the application is in front, not while
// another one is; floating over every application: on top whatever is in front.
TEST_F(WindowTest, AFloaterStaysOnTopWhileItsApplicationIsInFrontOrAlways) {
    Window* window = Load();
    window->Show();
    window->SetFloating(true, false);
    QWindow* handle = window->Widget()->windowHandle();
    ASSERT_NE(handle, nullptr);
    auto onTop = [handle] { return bool(handle->flags() & Qt::WindowStaysOnTopHint); };
    // Emitting the signal by hand plays the switch between applications, which a test cannot count
    // on the desktop to do; the real application state does not change.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(onTop());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(onTop());
    window->SetFloating(true, true);
    handle = window->Widget()->windowHandle();
    EXPECT_TRUE(onTop());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(onTop());
    window->Release();
    test::ProcessEvents();
}

}  // namespace
}  // namespace zl::gui

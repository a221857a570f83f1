// The whole application in this process on a small X display (1024 x 600) whose window manager
// keeps a top panel's rows free, as on a netbook's desktop: where the floater stands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "core/application.h"
#include "core/preferences.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "tests/app/desktop_steps.h"
#include "tests/app/first_start_desktop.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"

namespace zl {
namespace {

TEST(OnASmallDesktop, AtTheFirstStartTheFloaterCoversNoMenuNoToolbarButtonAndNoQuestion) {
    test::TheFloaterCoversNothingAtTheFirstStart();
}

// The floater opened at a place just below a question: its title bar would stand over the
// question's lower edge.
TEST(OnASmallDesktop, AFloaterOpenedJustBelowAQuestionLeavesTheQuestionsEdgeInSight) {
    test::SetStoredPreferences(
        {{"Start On Launch", Value::Boolean(false)}, {"Share Folders", Value::Boolean(false)}});
    QPointer<QWidget> sheet;
    QRect question, floater;
    test::Script script;
    script.Then("the set-up sheet and the floater shown", [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (test::Shown(widget) && widget->windowModality() == Qt::WindowModal) {
                sheet = widget;
            }
        }
        return sheet && test::ShownFloater() && gStartupDone;
    });
    script.Then("the floater opened again just below the question", [&] {
        Service<FloaterWindow>().ReleaseFloaterWindow();
        question = sheet->frameGeometry();
        gSettings.floater.xpos = static_cast<std::int16_t>(question.left());
        gSettings.floater.ypos = static_cast<std::int16_t>(question.bottom() + 2);
        Service<FloaterWindow>().ShowFloaterWindow();
        return true;
    });
    script.Then("the question's edge seen", test::ForAWhile(20, [&] {
                    const QWidget* shown = test::ShownFloater();
                    floater = shown ? shown->frameGeometry() : QRect();
                    return shown && !floater.intersects(question);
                }));
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_FALSE(floater.isEmpty());
    EXPECT_FALSE(floater.intersects(question))
        << "the floater's frame at " << floater.y() << " stands over the question, which ends at "
        << question.bottom();
}

}  // namespace
}  // namespace zl

/*
 * Draws one sample list cell through the Painter interface and checks it with two backends. The
 * recording backend turns each call into a line of text, so order, geometry and number scaling can
 * be compared exactly; the Qt backend paints into an image that is compared with a reference
 * picture. Further tests cover how text is shortened to a width, using the same font metrics to
 * build the limits and to measure the result.
 */
#include "platform/gui/painter.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

#include "platform/gui/controls.h"
#include "platform/gui/icons.h"
#include "platform/gui/resources.h"
#include "tests/platform/gui/gui_test_environment.h"

namespace zl::gui {
namespace {

// A status cell as the list draws it: a selected background, a bar and the text beside it.
void DrawProgressCell(Painter& painter, std::int64_t done, std::int64_t size, bool selected) {
    const QRectF cell(0, 0, 240, 20);
    // Save and Restore enclose the whole cell, so its clip does not carry over to the next cell
    // drawn with the same painter.
    painter.Save();
    painter.ClipToRect(cell);
    if (selected) {
        painter.FillRect(cell, ThemeHighlightColor(true));
    }
    const QRectF bar(5, 3, 100, 14);
    // Without a positive size there is no fraction to show, so the bar is drawn as busy with phase
    // 7. Both 0 and -1 take this branch.
    if (size <= 0) {
        painter.DrawProgressBar(bar, {0, 0, 0, true, 7});
    } else {
        painter.DrawProgressBar(bar, {0, size, done, false, 0});
    }
    TextStyle style;
    style.color = selected ? Qt::white : Qt::black;
    painter.DrawTextBox("a-very-long-file-name-of-a-download.tar.gz", QRectF(110, 0, 105, 20),
                        style);
    painter.PlotIcon(QRectF(220, 2, 16, 16), FourCC("Stop"), IconTransform::kSelected);
    painter.Restore();
}

class PainterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetResourcesFolder(std::filesystem::path(ZL_TEST_SOURCE_ROOT) / "resources");
        // The cell plots the icon 'Stop', which has to be registered under that code before
        // drawing.
        ASSERT_EQ(RegisterIconFile(kControlSignature, FourCC("Stop"), "cancel"), noErr);
    }
};

TEST_F(PainterTest, TheRecordingBackendWritesDownAProgressCell) {
    RecordingPainter recording;
    // 3000000000 exceeds the largest 32-bit int, 2147483647. One halving gives 1500000000, and the
    // done value is halved with it from 1500000000 to 750000000, so the bar stays half full.
    DrawProgressCell(recording, 3000000000 / 2, 3000000000, true);
    const auto& ops = recording.Operations();
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[0], "save");
    EXPECT_EQ(ops[1], "clip 0,0 240x20");
    EXPECT_EQ(ops[2], "fill 0,0 240x20 #3875d7");
    // Values above the int range are halved together until they fit.
    EXPECT_EQ(ops[3], "progress 5,3 100x14 0..1500000000 at 750000000");
    // Where the text is cut depends on the font's metrics, so only its start, the ellipsis and its
    // end are compared.
    EXPECT_EQ(ops[4].substr(0, 7), "text 'a");
    EXPECT_NE(ops[4].find("\u2026"), std::string::npos) << ops[4];  // middle truncation
    EXPECT_NE(ops[4].find("tar.gz' 110,0 105x20 left"), std::string::npos) << ops[4];
    EXPECT_EQ(ops[5], "icon Stop 220,2 16x16 selected");
    EXPECT_EQ(ops[6], "restore");

    recording.Clear();
    DrawProgressCell(recording, 0, -1, false);
    // An unselected cell has no fill, which moves the bar from index 3 to index 2.
    EXPECT_EQ(recording.Operations()[2], "busy 5,3 100x14 phase 7");
}

TEST_F(PainterTest, TextThatFitsIsLeftWhole) {
    TextStyle style;
    EXPECT_EQ(Painter::FittedText("short", style, 200).toStdString(), "short");
    // A carriage return becomes a space, so the text stays on one line.
    EXPECT_EQ(Painter::FittedText("two\rlines", style, 200).toStdString(), "two lines");
    RecordingPainter recording;
    EXPECT_GT(recording.TextDimensions("wide text", style).width(),
              recording.TextDimensions("w", style).width());
}

// A cut text keeps its beginning and its closing figure whole; other texts lose their middle.
TEST_F(PainterTest, ACutTextKeepsItsBeginningAndItsFigure) {
    const QFontMetricsF metrics(ThemeFontOf(ThemeFont::kSmallSystem));
    auto width = [&metrics](const char* text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text));
    };
    // A null expected text means that the exact cut is not fixed; then only the beginning and the
    // ending are checked.
    struct Case {
        const char* text;
        qreal width;
        const char* expected;
    };
    const Case cases[] = {
        {"Cancelled (78.20%)", width("Cancelled (78.20%)"), "Cancelled (78.20%)"},
        {"Cancelled (78.20%)", width("Canc\u2026 (78.20%)") + 1, "Canc\u2026 (78.20%)"},
        {"Queued (21st) (0.00%)", width("Qu\u2026 (0.00%)") + 1, "Qu\u2026 (0.00%)"},
        {"Cancelled (78.20%)", width("\u2026 (78.20%)") + 1, "\u2026 (78.20%)"},
        {"debian-12.5.0-amd64-netinst.iso", width("debian-12.5.0-amd64-netinst.iso") - 1, nullptr},
    };
    // The limits are measured from the expected results plus one pixel, so each fits with little
    // to spare. As room shrinks the words give way first: "Cancelled (78.20%)" becomes "Canc…
    // (78.20%)" and then "… (78.20%)". In "Queued (21st) (0.00%)" only the last bracket counts as
    // the figure.
    for (const Case& c : cases) {
        const QString cut = TruncatedInTheMiddle(QString::fromUtf8(c.text), metrics, c.width);
        EXPECT_LE(metrics.horizontalAdvance(cut), c.width) << c.text;
        if (c.expected) {
            EXPECT_EQ(cut.toStdString(), c.expected) << c.text;
        } else {
            EXPECT_TRUE(cut.startsWith("deb")) << cut.toStdString();
            EXPECT_TRUE(cut.endsWith(".iso")) << cut.toStdString();
        }
    }
    // Too narrow for the figure itself: cut in the middle as any other text.
    const QString narrow =
        TruncatedInTheMiddle("Cancelled (78.20%)", metrics, width("Ca\u2026%)") + 1);
    EXPECT_TRUE(narrow.startsWith("C")) << narrow.toStdString();
    EXPECT_TRUE(narrow.contains(QChar(0x2026))) << narrow.toStdString();
}

TEST_F(PainterTest, TheQtBackendDrawsTheSameCell) {
    QImage image(240, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter qp(&image);
    QtPainter painter(qp, nullptr);
    DrawProgressCell(painter, 40, 100, false);
    // Translations add up, so the three cells fill rows at 0, 20 and 40 of the 60-pixel image: 40
    // percent, 75 percent selected, and busy.
    qp.translate(0, 20);
    DrawProgressCell(painter, 75, 100, true);
    qp.translate(0, 20);
    DrawProgressCell(painter, 0, 0, false);
    // Painting is ended before the image is read for the comparison.
    qp.end();
    EXPECT_TRUE(
        test::MatchesReference(image, test::GuiTestData() / "reference/progress_cells.png"));
}

}  // namespace
}  // namespace zl::gui

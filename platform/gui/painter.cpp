/*
 * Implements the drawing interface twice: QtPainter paints through a QPainter, and
 * RecordingPainter appends a line of text per call. Both share the text fitting and the scaling of
 * progress values, so a record shows the text and numbers that would be painted. QtPainter sends
 * its coordinates through Placed(), which applies the flipped origin, while the recorder writes
 * them as given. Save and Restore must be paired; they cover the QPainter's state but not the flip
 * height.
 */
#include "platform/gui/painter.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "platform/gui/controls.h"
#include "platform/gui/icons.h"

namespace zl::gui {
namespace {

QString ToQ(std::string_view text) {
    // The size is passed along because a string_view need not end with a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::Alignment AlignmentOf(const TextStyle& style) {
    Qt::Alignment h = style.horizontal == HAlign::kLeft     ? Qt::AlignLeft
                      : style.horizontal == HAlign::kCenter ? Qt::AlignHCenter
                                                            : Qt::AlignRight;
    Qt::Alignment v = style.vertical == VAlign::kTop      ? Qt::AlignTop
                      : style.vertical == VAlign::kCenter ? Qt::AlignVCenter
                                                          : Qt::AlignBottom;
    return h | v;
}

std::string RectText(const QRectF& r) {
    char buffer[96];
    // %g drops trailing zeros, so 100.0 is written as "100", and keeps six significant digits.
    std::snprintf(buffer, sizeof buffer, "%g,%g %gx%g", r.x(), r.y(), r.width(), r.height());
    return buffer;
}

std::string NumberText(qreal value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string PointText(const QPointF& point) {
    return NumberText(point.x()) + "," + NumberText(point.y());
}

const char* AlignText(HAlign align) {
    return align == HAlign::kLeft ? "left" : align == HAlign::kCenter ? "center" : "right";
}

// The track's values scaled into int range, as a native bar takes them.
void ScaledTrack(const ProgressTrack& track, int& minimum, int& maximum, int& value) {
    // Halves all three values together until both ends fit into int, which keeps the proportion. A
    // track of 0 to 5000000000 at 2500000000 is halved twice and becomes 0 to 1250000000 at
    // 625000000.
    std::int64_t lo = track.minimum, hi = track.maximum, v = track.value;
    while (hi > INT32_MAX || lo < INT32_MIN) {
        lo /= 2;
        hi /= 2;
        v /= 2;
    }
    minimum = static_cast<int>(lo);
    // A maximum below the minimum is raised to it. That also keeps std::clamp below within its
    // precondition that the lower bound is not above the upper one.
    maximum = static_cast<int>(std::max(hi, lo));
    value = static_cast<int>(std::clamp(v, lo, std::max(hi, lo)));
}

}  // namespace

QColor ThemeHighlightColor(bool windowActive) {
    return windowActive ? QColor(0x38, 0x75, 0xd7) : QColor(0xd4, 0xd4, 0xd4);
}

QFont ThemeFontOf(ThemeFont font) {
    QFont f = QApplication::font();
    // The other theme fonts are the application font unchanged.
    if (font == ThemeFont::kSmallSystem) {
        // A font sized in points reports a pixel size of -1, so it is reduced in points instead.
        // The small font is one unit smaller but not below 8 pixels or 7 points: 13 pixels become
        // 12, and 8 stay 8.
        if (f.pixelSize() > 0) {
            f.setPixelSize(std::max(8, f.pixelSize() - 1));
        } else {
            f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
        }
    }
    return f;
}

// Measures the text as given, without cutting it or replacing line breaks. The height is that of
// the font's line, so it does not depend on the text.
QSizeF Painter::TextDimensions(std::string_view text, const TextStyle& style) const {
    QFontMetricsF metrics(ThemeFontOf(style.font));
    return {metrics.horizontalAdvance(ToQ(text)), metrics.height()};
}

QString Painter::FittedText(std::string_view text, const TextStyle& style, qreal width) {
    QString q = ToQ(text);
    // Each break character becomes one space, so that the text stays on one line; "\r\n" leaves
    // two spaces.
    q.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Without truncation the text comes back whole, however wide it is.
    if (!style.truncateMiddle) {
        return q;
    }
    return TruncatedInTheMiddle(q, QFontMetricsF(ThemeFontOf(style.font)), width);
}

QString TruncatedInTheMiddle(const QString& text, const QFontMetricsF& metrics, qreal width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    // A closing "(…)" holds the figure that matters ("Cancelled (78.20%)", "Queued (21st)"):
    // it stays whole and the words before it are cut at their end.
    const qsizetype open = text.lastIndexOf(QStringLiteral(" ("));
    // There must be words before the bracket, so a text that starts with " (" or has none takes
    // the plain cut below. For "Cancelled (78.20%)" `open` is 9: the figure is " (78.20%)" with
    // its space, and "Cancelled" is shortened to the width that remains.
    if (open > 0 && text.endsWith(QLatin1Char(')'))) {
        const QString figure = text.mid(open);
        const QString words = metrics.elidedText(text.left(open), Qt::ElideRight,
                                                 width - metrics.horizontalAdvance(figure));
        // When the figure leaves no room even for an ellipsis, the words come back empty and the
        // whole text is cut in its middle instead.
        if (!words.isEmpty()) {
            return words + figure;
        }
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

// Keeps a reference to the painter and a bare pointer to the widget, so both must outlive this
// object.
QtPainter::QtPainter(QPainter& painter, const QWidget* widget)
    : painter_(painter), widget_(widget) {}

void QtPainter::Save() {
    painter_.save();
}
void QtPainter::Restore() {
    painter_.restore();
}
void QtPainter::ClipToRect(const QRectF& rect) {
    // Intersecting means that a nested clip can only narrow the area; Restore() brings the wider
    // one back.
    painter_.setClipRect(Placed(rect), Qt::IntersectClip);
}
void QtPainter::FillRect(const QRectF& rect, const QColor& color) {
    painter_.fillRect(Placed(rect), color);
}

QRectF QtPainter::Placed(const QRectF& rect) const {
    if (flipHeight_ == 0) {
        return rect;
    }
    // In flipped coordinates y is the rectangle's lower edge, while QPainter wants the upper one,
    // so the height is subtracted too. With a flip height of 128, y 10 and height 20 give 98.
    return {rect.x(), flipHeight_ - rect.y() - rect.height(), rect.width(), rect.height()};
}

QPointF QtPainter::Placed(const QPointF& point) const {
    // A point has no height to take off: with a flip height of 128, y 10 becomes 118.
    return flipHeight_ == 0 ? point : QPointF(point.x(), flipHeight_ - point.y());
}

void QtPainter::ClearRect(const QRectF& rect) {
    painter_.save();
    // Painting a transparent colour in the normal mode would leave the pixels as they are; the
    // Clear mode erases them. The save and restore around it keep the mode from reaching later
    // drawing.
    painter_.setCompositionMode(QPainter::CompositionMode_Clear);
    painter_.fillRect(Placed(rect), Qt::transparent);
    painter_.restore();
}

void QtPainter::StrokeLine(const QPointF& from, const QPointF& to, const LineStyle& style) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing);
    // Round caps reach half the width beyond both ends: a line from x 80 to 108 with width 40
    // covers 60 to 128. Flat caps stop at the end points.
    painter_.setPen(QPen(style.color, style.width, Qt::SolidLine,
                         style.roundCaps ? Qt::RoundCap : Qt::FlatCap));
    painter_.drawLine(Placed(from), Placed(to));
    painter_.restore();
}

void QtPainter::DrawTextAt(std::string_view text, const QPointF& baseline, const TextRun& run) {
    QPainterPath path;
    // Only the baseline point is flipped and not the letter shapes, which keeps the text upright.
    // One path serves both fill and outline, so the two match.
    path.addText(Placed(baseline), run.font, ToQ(text));
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.fillPath(path, run.fill);
    // An invalid colour, the default of TextRun, means no outline. The outline is drawn after the
    // fill because it straddles the edge and would otherwise be half covered.
    if (run.stroke.isValid()) {
        painter_.strokePath(path, QPen(run.stroke, 1));
    }
    painter_.restore();
}

void QtPainter::DrawTextBox(std::string_view text, const QRectF& rect, const TextStyle& style) {
    const QRectF box = Placed(rect);
    painter_.save();
    // Must be the font that FittedText measures with, or the shortened text would not match the
    // box.
    painter_.setFont(ThemeFontOf(style.font));
    painter_.setPen(style.color);
    painter_.drawText(box, AlignmentOf(style) | Qt::TextSingleLine,
                      FittedText(text, style, box.width()));
    painter_.restore();
}

void QtPainter::DrawProgressBar(const QRectF& bounds, const ProgressTrack& track) {
    // Rounds outwards to whole pixels, so the bar covers all of the given bounds.
    const QRect r = Placed(bounds).toAlignedRect();
    if (track.indeterminate) {
        // Our own stripes, moved by the phase, so that a drawing depends on nothing but its
        // inputs (the style's busy bar runs on a clock of its own).
        painter_.save();
        // Keeps the slanted stripes, which start and end outside the bar, within it and within the
        // caller's clip.
        painter_.setClipRect(r, Qt::IntersectClip);
        painter_.setRenderHint(QPainter::Antialiasing, false);
        painter_.fillRect(r, QColor(0xe6, 0xe6, 0xe6));
        painter_.setPen(QColor(0x9a, 0x9a, 0x9a));
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
        // hence the -1.
        painter_.drawRect(r.adjusted(0, 0, -1, -1));
        const int period = 16;
        QPolygon stripe;
        // Starts far enough left for a slanted stripe to cover the left edge at any phase. With
        // left 0, height 12 and phase 20 the stripes begin at -24, -8, 8 and so on. The phase
        // wraps without a jump, because 256 is a multiple of 16: 255 gives a shift of 15 and the
        // next, 0, gives 0.
        for (int x = r.left() - r.height() - period + (track.phase % period); x < r.right();
             x += period) {
            stripe.clear();
            // Leans to the right by the bar's height and is half a period wide, so stripes and
            // gaps are 8 pixels each.
            stripe << QPoint(x, r.bottom()) << QPoint(x + r.height(), r.top())
                   << QPoint(x + r.height() + period / 2, r.top())
                   << QPoint(x + period / 2, r.bottom());
            painter_.setBrush(QColor(0x6f, 0x9f, 0xe5));
            painter_.setPen(Qt::NoPen);
            painter_.drawPolygon(stripe);
        }
        painter_.restore();
        return;
    }
    QStyleOptionProgressBar option;
    if (widget_) {
        option.initFrom(widget_);
    } else {
        option.palette = QApplication::palette();
    }
    // Has to follow initFrom, which sets the state from the widget; this replaces it. The style
    // learns from the horizontal flag which way the bar runs.
    option.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    option.rect = r;
    ScaledTrack(track, option.minimum, option.maximum, option.progress);
    option.textVisible = false;
    // Without a widget, as for images, the application's style and palette stand in.
    const QStyle* style = widget_ ? widget_->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &option, &painter_, widget_);
}

void QtPainter::PlotIcon(const QRectF& rect, FourCharCode type, IconTransform transform) {
    const QIcon icon = IconFor(kControlSignature, type);
    // An icon that is not registered draws nothing and reports no error.
    if (icon.isNull()) {
        return;
    }
    const QIcon::Mode mode = transform == IconTransform::kSelected   ? QIcon::Selected
                             : transform == IconTransform::kDisabled ? QIcon::Disabled
                                                                     : QIcon::Normal;
    icon.paint(&painter_, Placed(rect).toAlignedRect(), Qt::AlignCenter, mode);
}

void RecordingPainter::ClearRect(const QRectF& rect) {
    operations_.push_back("clear " + RectText(rect));
}
void RecordingPainter::StrokeLine(const QPointF& from, const QPointF& to, const LineStyle& style) {
    // The colour is written with its alpha as #aarrggbb, unlike the #rrggbb of fills and text.
    operations_.push_back("line " + PointText(from) + " " + PointText(to) + " width " +
                          NumberText(style.width) + (style.roundCaps ? " round " : " flat ") +
                          style.color.name(QColor::HexArgb).toStdString());
}
void RecordingPainter::DrawTextAt(std::string_view text, const QPointF& baseline,
                                  const TextRun& run) {
    // A font sized in points has its size cut to a whole number and is still labelled px: 12.5
    // points are written as "12px".
    const int size =
        run.font.pixelSize() > 0 ? run.font.pixelSize() : static_cast<int>(run.font.pointSizeF());
    operations_.push_back(
        "textat '" + std::string(text) + "' " + PointText(baseline) + " " + std::to_string(size) +
        "px " + run.fill.name().toStdString() +
        (run.stroke.isValid() ? " stroke " + run.stroke.name().toStdString() : std::string()));
}
void RecordingPainter::SetFlippedOrigin(qreal height) {
    // The flip is only noted; later coordinates are recorded as the caller gives them.
    operations_.push_back("flip " + NumberText(height));
}
void RecordingPainter::Save() {
    operations_.push_back("save");
}
void RecordingPainter::Restore() {
    operations_.push_back("restore");
}
void RecordingPainter::ClipToRect(const QRectF& rect) {
    operations_.push_back("clip " + RectText(rect));
}
void RecordingPainter::FillRect(const QRectF& rect, const QColor& color) {
    operations_.push_back("fill " + RectText(rect) + " " + color.name().toStdString());
}
void RecordingPainter::DrawTextBox(std::string_view text, const QRectF& box,
                                   const TextStyle& style) {
    // Records the text after fitting, so an ellipsis shows up and the result depends on the
    // application font. The vertical alignment and the colour are left out.
    operations_.push_back("text '" + FittedText(text, style, box.width()).toStdString() + "' " +
                          RectText(box) + " " + AlignText(style.horizontal));
}
void RecordingPainter::DrawProgressBar(const QRectF& bounds, const ProgressTrack& track) {
    if (track.indeterminate) {
        // The full phase is written, not its remainder within a stripe period.
        operations_.push_back("busy " + RectText(bounds) + " phase " + std::to_string(track.phase));
        return;
    }
    int minimum = 0, maximum = 0, value = 0;
    // Records the scaled numbers that the style would get, so a track beyond int range appears
    // with its halved values.
    ScaledTrack(track, minimum, maximum, value);
    operations_.push_back("progress " + RectText(bounds) + " " + std::to_string(minimum) + ".." +
                          std::to_string(maximum) + " at " + std::to_string(value));
}
void RecordingPainter::PlotIcon(const QRectF& rect, FourCharCode type, IconTransform transform) {
    // No icon is looked up, so the call is recorded even for a type that QtPainter would skip.
    operations_.push_back("icon " + FourCCToString(type) + " " + RectText(rect) +
                          (transform == IconTransform::kSelected   ? " selected"
                           : transform == IconTransform::kDisabled ? " disabled"
                                                                   : ""));
}

}  // namespace zl::gui

#pragma once

// Drawing of custom cells and images: fills, clipping, the theme's highlight colours, one-line
// text boxes, progress bars and icons; for images such as the Dock tile also clearing, stroked
// lines (round caps make pills), outlined text on a baseline, and a flipped origin (y up from
// the bottom, as graphs count). QtPainter draws; RecordingPainter writes down what would
// be drawn, so that drawing code is tested without pixels.

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/four_char_code.h"

class QWidget;

namespace zl::gui {

enum class ThemeFont { kSystem, kSmallSystem, kViews };
enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

struct TextStyle {
    ThemeFont font = ThemeFont::kSmallSystem;
    HAlign horizontal = HAlign::kLeft;
    VAlign vertical = VAlign::kCenter;
    bool truncateMiddle = true;  // one line; too long a text loses its middle
    QColor color = Qt::black;
};

// A progress track: determinate from minimum to maximum, or an indeterminate bar whose stripes
// move with the phase (0-255).
struct ProgressTrack {
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t value = 0;
    bool indeterminate = false;
    std::uint8_t phase = 0;
};

enum class IconTransform { kNone, kSelected, kDisabled };

struct LineStyle {
    QColor color = Qt::black;  // with its alpha
    qreal width = 1;
    bool roundCaps = false;
};

// Text on a baseline, filled and, when `stroke` is valid, stroked with a 1-pixel line.
struct TextRun {
    QFont font;
    QColor fill = Qt::black;
    QColor stroke;
};

// The theme's highlight for selected rows: the primary one in the active window, the secondary
// one elsewhere.
QColor ThemeHighlightColor(bool windowActive);
QFont ThemeFontOf(ThemeFont font);
// The text cut in its middle to fit the width; a closing "(…)" group is kept whole.
QString TruncatedInTheMiddle(const QString& text, const QFontMetricsF& metrics, qreal width);

class Painter {
  public:
    virtual ~Painter() = default;
    virtual void Save() = 0;
    virtual void Restore() = 0;
    virtual void ClipToRect(const QRectF& rect) = 0;
    virtual void FillRect(const QRectF& rect, const QColor& color) = 0;
    virtual void DrawTextBox(std::string_view text, const QRectF& box, const TextStyle& style) = 0;
    virtual void DrawProgressBar(const QRectF& bounds, const ProgressTrack& track) = 0;
    // The registered icon of creator 'Zeph' and that type, scaled to fit and centred.
    virtual void PlotIcon(const QRectF& rect, FourCharCode type, IconTransform transform) = 0;
    // Makes the rectangle transparent.
    virtual void ClearRect(const QRectF& rect) = 0;
    virtual void StrokeLine(const QPointF& from, const QPointF& to, const LineStyle& style) = 0;
    virtual void DrawTextAt(std::string_view text, const QPointF& baseline, const TextRun& run) = 0;
    // From now on the origin is at the bottom left of an area `height` high and y grows upwards;
    // text stays upright. 0 returns to the top-left origin.
    virtual void SetFlippedOrigin(qreal height) = 0;

    // The background of the place being drawn (a list row's, alternating); invalid when the
    // caller gave none.
    QColor BackgroundColor() const { return background_; }
    void SetBackgroundColor(const QColor& color) { background_ = color; }

    // Width and height of the text in one line of the style's font.
    QSizeF TextDimensions(std::string_view text, const TextStyle& style) const;
    // The text as it fits into the width, its middle replaced by an ellipsis when too long.
    static QString FittedText(std::string_view text, const TextStyle& style, qreal width);

  private:
    QColor background_;
};

class QtPainter : public Painter {
  public:
    // `widget` gives the style and palette; it may be null for images.
    QtPainter(QPainter& painter, const QWidget* widget);
    void Save() override;
    void Restore() override;
    void ClipToRect(const QRectF& rect) override;
    void FillRect(const QRectF& rect, const QColor& color) override;
    void DrawTextBox(std::string_view text, const QRectF& box, const TextStyle& style) override;
    void DrawProgressBar(const QRectF& bounds, const ProgressTrack& track) override;
    void PlotIcon(const QRectF& rect, FourCharCode type, IconTransform transform) override;
    void ClearRect(const QRectF& rect) override;
    void StrokeLine(const QPointF& from, const QPointF& to, const LineStyle& style) override;
    void DrawTextAt(std::string_view text, const QPointF& baseline, const TextRun& run) override;
    void SetFlippedOrigin(qreal height) override { flipHeight_ = height; }

  private:
    QRectF Placed(const QRectF& rect) const;
    QPointF Placed(const QPointF& point) const;

    QPainter& painter_;
    const QWidget* widget_;
    qreal flipHeight_ = 0;
};

class RecordingPainter : public Painter {
  public:
    void Save() override;
    void Restore() override;
    void ClipToRect(const QRectF& rect) override;
    void FillRect(const QRectF& rect, const QColor& color) override;
    void DrawTextBox(std::string_view text, const QRectF& box, const TextStyle& style) override;
    void DrawProgressBar(const QRectF& bounds, const ProgressTrack& track) override;
    void PlotIcon(const QRectF& rect, FourCharCode type, IconTransform transform) override;
    void ClearRect(const QRectF& rect) override;
    void StrokeLine(const QPointF& from, const QPointF& to, const LineStyle& style) override;
    void DrawTextAt(std::string_view text, const QPointF& baseline, const TextRun& run) override;
    void SetFlippedOrigin(qreal height) override;

    // One line per call, in the caller's coordinates, e.g. "fill 0,0 100x20 #3875d7",
    // "text 'a…z' 5,0 90x20 left", "line 80,108 108,108 width 40 round #99999999" (colour with
    // alpha), "textat 'D:5' 70,97 30px #ffffff stroke #ffffff".
    const std::vector<std::string>& Operations() const { return operations_; }
    void Clear() { operations_.clear(); }

  private:
    std::vector<std::string> operations_;
};

}  // namespace zl::gui

/*
 * Opens the window from its nib, puts the graph and the text strip into their placeholders, and
 * hooks both to a SpeedHistory. The history calls back through `bandwidthWindow`: one call after a
 * new peak, which may change the scale and repaint everything, and one per sample, which scrolls
 * the graph by a pixel and refreshes the figures. Both views keep a plain pointer to the history,
 * so it has to outlive the window. The scale itself comes from the functions of
 * bandwidth_graph_scale.
 */
#include "cocoa/bandwidth_window.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <memory>

#include "cocoa/bandwidth_graph_scale.h"
#include "cocoa/cocoa_window_loading.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/window.h"
#include "platform/prefs/user_defaults.h"

namespace zl {

namespace {

constexpr std::int32_t kGraphControl = 1;
constexpr std::int32_t kTextStripControl = 2;
// Kept under "bw window frame".
constexpr char kFrameAutosaveName[] = "bw window";

// Takes 16-bit colour channels, 0 to 65535, and maps them to Qt's range of 0 to 1.
QColor Rgb16(int red, int green, int blue, double alpha = 1) {
    QColor color;
    color.setRgbF(red / 65535.0f, green / 65535.0f, blue / 65535.0f, static_cast<float>(alpha));
    return color;
}

const QColor kGraphBackground = Rgb16(0xC400, 0xDA00, 0xEB00);
const QColor kGridColour = Rgb16(0x9000, 0xA000, 0xAE00);
const QColor kBarColour = Rgb16(65535, 0, 0, 0.4);

QFont GraphFont() {
    QFont font("Geneva");
    font.setPixelSize(10);
    return font;
}

// Becomes null by itself when the window is destroyed, so the next call of ShowBandwidthWindow
// builds a new one.
QPointer<QWidget> gBandwidthWindow;

}  // namespace

BWGraphView::BWGraphView(QWidget* parent) : QWidget(parent) {}

// Attaching also writes the shown-sample count into the history, from the width at this moment.
// With null the view keeps its scale and paints nothing.
void BWGraphView::SetGraphContext(SpeedHistory* history) {
    history_ = history;
    if (history_) {
        scale_ = AttachGraphScale(*history_, width(), height());
    }
    update();
}

// A new scale changes the height of the bars and the text of the labels, so the whole view is
// repainted; an equal one costs nothing.
void BWGraphView::SetScale(float scale) {
    if (scale == scale_) {
        return;
    }
    scale_ = scale;
    update();
}

void BWGraphView::NewMax() {
    if (history_) {
        SetScale(ScaleAfterNewPeak(*history_, scale_, height()));
    }
}

// Reuses the pixels already drawn. At width 380 the 300 columns right of the strip move left by
// one, and only column 379 needs painting; the label strip stays where it is.
void BWGraphView::UpdateGraph() {
    const int graphWidth = width() - kGraphBorderWidth;
    if (graphWidth <= 0) {
        return;
    }
    scroll(-1, 0, QRect(kGraphBorderWidth, 0, graphWidth, height()));
    update(width() - 1, 0, 1, height());
}

// Needs no update() of its own, since Qt repaints a resized widget. The old height goes along so
// that the scale can follow the change in proportion.
void BWGraphView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (history_) {
        scale_ = ScaleAfterResize(*history_, scale_, event->oldSize().height(), width(), height());
    }
}

// The view draws with the origin at the bottom left, as the graph's figures are given.
void BWGraphView::paintEvent(QPaintEvent* event) {
    if (!history_) {
        return;
    }
    const int w = width();
    const int h = height();
    const int b = kGraphBorderWidth;
    const QRect dirty = event->rect();
    QPainter painter(this);
    painter.fillRect(QRect(b, 0, w - b, h), kGraphBackground);
    painter.fillRect(QRect(0, 0, b, h), Qt::white);
    painter.setFont(GraphFont());
    painter.setPen(Qt::black);
    const int lineHeight = painter.fontMetrics().height();
    // Label positions count from the bottom and Qt's from the top: at height 200 a label with y =
    // 40 has its box end at 160.
    for (const GraphLabel& label : GraphLabels(scale_, h)) {
        painter.drawText(QRect(5, h - label.y - lineHeight, b - 5, lineHeight),
                         Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(label.text));
    }
    // Grid lines stand 30 columns apart, counted from the right edge less `gridPhase`. At width
    // 380 and phase 10 they fall on 370, 340 and so on down to 100; the next, 70, would lie in the
    // strip.
    for (int x = w - history_->gridPhase; x > b && x >= dirty.left(); x -= 30) {
        painter.fillRect(QRect(x, 0, 1, h), kGridColour);
    }
    painter.fillRect(QRect(b - 2, 0, 2, h), kGridColour);
    for (int k = 0; k <= 4; ++k) {
        // The extra pixel keeps the line for k = 0 inside the view: at height 200 it is row 199,
        // and the line for k = 1 is row 159.
        painter.fillRect(QRect(b, h - k * h / 5 - 1, w - b, 1), Qt::black);
    }
    // The bars are 40 % opaque and blend with what is there, so they must come after the
    // background and the grid, which show through.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // Keeps the index within the sample array on a wide window; a negative column count simply
    // draws no bars.
    const int shown = std::min(history_->graphColumns, kSpeedHistorySamples);
    for (int i = 0; i < shown; ++i) {
        const int x = w - 1 - i;
        // Sample 0 is the newest and stands at the right edge. The walk goes left, so the first
        // column left of the dirty area ends it, and after a scroll few bars are painted.
        if (x < dirty.left()) {
            break;
        }
        // Fractions of a pixel are dropped: a sample of 1050 at scale 0.03 is 31.5, drawn as 31
        // pixels.
        const int bar = static_cast<int>(static_cast<float>(history_->samples[i]) * scale_);
        painter.fillRect(QRect(x, h - bar, 1, bar), kBarColour);
    }
}

BWGraphTextView::BWGraphTextView(QWidget* parent) : QWidget(parent) {}

void BWGraphTextView::SetGraphContext(const SpeedHistory* history) {
    history_ = history;
    update();
}

void BWGraphTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    if (!history_) {
        return;
    }
    painter.setFont(GraphFont());
    painter.setPen(Qt::black);
    const int h = height();
    struct Figure {
        const char* format;
        double value;
        QRect box;
    };
    // Speeds are in bytes per second, so 2048 shows as 2.0 KB/s. The format string is also the key
    // into the string table and is translated before the number goes in.
    const Figure figures[] = {
        {"%.1f KB/s", history_->current / 1024.0, QRect(85, 1, 90, h - 4)},
        {"5 minute average: %.1lf KB/s", history_->mean300 / 1024, QRect(180, 1, 180, h - 4)},
        {"15 minute average: %.1lf KB/s", history_->mean900 / 1024, QRect(365, 1, 200, h - 4)},
    };
    for (const Figure& figure : figures) {
        const std::string text =
            gui::FormatString(gui::LocalizedString(figure.format), {figure.value});
        painter.drawText(figure.box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QString::fromStdString(text));
    }
}

void ShowBandwidthWindow(SpeedHistory& history) {
    if (gBandwidthWindow) {
        gui::Window::Of(gBandwidthWindow)->Select();
        return;
    }
    gui::Window* window = LoadCocoaWindow("BandwidthWindow");
    if (!window) {
        return;
    }
    auto* graph = static_cast<BWGraphView*>(
        FillPlaceholder(*window, kGraphControl, std::make_unique<BWGraphView>()));
    auto* text = static_cast<BWGraphTextView*>(
        FillPlaceholder(*window, kTextStripControl, std::make_unique<BWGraphTextView>()));
    // Without both views the window is of no use, so it is released before anything points to it.
    if (!graph || !text) {
        window->Release();
        return;
    }
    window->InstallStandardHandler();
    QPointer<BWGraphView> graphView = graph;
    QPointer<BWGraphTextView> textView = text;
    // The calls hold guarded pointers, so one that comes after a view is gone does nothing.
    history.bandwidthWindow = SpeedHistory::BandwidthWindowCalls{[graphView] {
                                                                     if (graphView) {
                                                                         graphView->NewMax();
                                                                     }
                                                                 },
                                                                 [graphView, textView] {
                                                                     if (graphView) {
                                                                         graphView->UpdateGraph();
                                                                     }
                                                                     if (textView) {
                                                                         textView->update();
                                                                     }
                                                                 }};
    SpeedHistory* record = &history;
    // Takes the calls out of the history when the window goes, which also tells it that no window
    // is open.
    QObject::connect(window->Widget(), &QObject::destroyed,
                     [record] { record->bandwidthWindow.reset(); });
    window->PlaceWhereLastLeft(UserDefaults::Standard().Domain(), kFrameAutosaveName);
    // Shown first, so that the graph is attached at its laid-out size.
    window->Select();
    graph->SetGraphContext(&history);
    text->SetGraphContext(&history);
    gBandwidthWindow = window->Widget();
}

QWidget* OpenBandwidthWindow() {
    return gBandwidthWindow;
}

}  // namespace zl

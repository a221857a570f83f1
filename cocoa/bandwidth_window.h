#pragma once

// The bandwidth graph window: the download speed of the last minutes as bars that scroll one
// pixel left per sample, a scale strip at the left, and a strip with the current speed and the
// 5- and 15-minute averages. At most one is open.

#include <QWidget>

#include "core/speed_history.h"

namespace zl {

class BWGraphView : public QWidget {
  public:
    explicit BWGraphView(QWidget* parent = nullptr);

    void SetGraphContext(SpeedHistory* history);
    // After the sampler raised the history's peak.
    void NewMax();
    // One new sample: the graph moves left and draws the new column.
    void UpdateGraph();
    float Scale() const { return scale_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void SetScale(float scale);

    SpeedHistory* history_ = nullptr;
    float scale_ = 0.06f;
};

class BWGraphTextView : public QWidget {
  public:
    explicit BWGraphTextView(QWidget* parent = nullptr);
    void SetGraphContext(const SpeedHistory* history);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const SpeedHistory* history_ = nullptr;
};

// Opens the window on the history, or brings the open one forward. The history keeps the
// window's calls while it is open.
void ShowBandwidthWindow(SpeedHistory& history);
// The open window, or null.
QWidget* OpenBandwidthWindow();

}  // namespace zl

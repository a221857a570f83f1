#pragma once

// The splitter between the source list and the main list: a grip in the window's bottom bar that
// draws the 'Divi' icon, shows the open hand, and reports a drag pointer step by pointer step in
// the coordinates of its parent (the window's content). The window moves the controls.

#include <QWidget>
#include <functional>

namespace zl {

inline constexpr char kSplitterClassName[] = "ZLSplitter";

class SplitterControl : public QWidget {
  public:
    explicit SplitterControl(QWidget* parent = nullptr);

    enum class DragPhase { kStart, kMove, kEnd };
    void SetDragHandler(std::function<void(DragPhase, int pointerX)> handler) {
        dragHandler_ = std::move(handler);
    }

    // The icon's box in a control of this size: one point in from left and right, and 19 points
    // high (20 when the difference is odd), centred.
    static QRect IconBox(const QRect& bounds);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int PointerX(const QMouseEvent& event) const;

    std::function<void(DragPhase, int)> dragHandler_;
    bool dragging_ = false;
};

// Lets nibs name the class "ZLSplitter".
void RegisterSplitterControl();

}  // namespace zl

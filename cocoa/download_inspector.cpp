/*
 * Shows a window for a download with its name, size, progress and a map of its blocks, and
 * refreshes it on request. Opening one loads the nib, puts a DownloadProgressView in its
 * placeholder and stores an InspectorController in the queue element; updates then go from the
 * element through the controller to the controls. That stored reference owns the window: dropping
 * it releases the window, and a window that is destroyed first clears the reference. Downloads are
 * looked up by uid each time, since an element may be gone by then.
 */
#include "cocoa/download_inspector.h"

#include <QPainter>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cocoa/block_map_plan.h"
#include "cocoa/cocoa_window_loading.h"
#include "cocoa/value_transformers.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "queue/block_map.h"
#include "queue/download_element.h"

namespace zl {

namespace {

constexpr std::int32_t kBlockMapControl = 1;
constexpr std::int32_t kFileNameControl = 2;
constexpr std::int32_t kSizeControl = 3;
constexpr std::int32_t kProgressControl = 4;

// What a download's inspector reference holds: the window, which ends with the reference.
class InspectorController {
  public:
    InspectorController(gui::Window& window, DownloadProgressView* view)
        : window_(window.Widget()), view_(view) {}
    // The guarded pointer is null once the widget has been destroyed, so a window that went first
    // is not released again.
    ~InspectorController() {
        if (gui::Window* window = window_ ? gui::Window::Of(window_) : nullptr) {
            window->Release();
        }
    }
    InspectorController(const InspectorController&) = delete;
    InspectorController& operator=(const InspectorController&) = delete;

    QWidget* Widget() const { return window_; }
    void WindowGone() { window_ = nullptr; }
    void Update(const DownloadQueueElement& element);

  private:
    QPointer<QWidget> window_;
    QPointer<DownloadProgressView> view_;
};

std::string ByteUnits(std::int64_t bytes) {
    const Value text = ByteUnitsTransformer().TransformedValue(Value::Int64(bytes));
    return text.AsString() ? *text.AsString() : std::string();
}

void InspectorController::Update(const DownloadQueueElement& element) {
    gui::Window* window = window_ ? gui::Window::Of(window_) : nullptr;
    if (!window) {
        return;
    }
    gui::SetControlText(window->GetControl(kFileNameControl), element.name);
    // A size of 0 or less leaves the text blank, and the block map below is given 0.
    gui::SetControlText(window->GetControl(kSizeControl),
                        element.fileSize > 0 ? ByteUnits(element.fileSize) : std::string());
    gui::SetControlText(window->GetControl(kProgressControl), ByteUnits(element.progress));
    if (view_) {
        view_->SetFileSize(std::max<std::int64_t>(element.fileSize, 0));
        view_->SetDownloadedRanges(element.blockMap);
    }
}

// The cast is unchecked, so an element's inspector may hold nothing but an InspectorController.
InspectorController* ControllerOf(const DownloadQueueElement& element) {
    return static_cast<InspectorController*>(element.inspector.get());
}

// A download without ranges yet: a finished one is whole; another reads its block-state file.
void LoadRangesOnce(DownloadQueueElement& element) {
    // Ranges the element already has are kept, not replaced by what the file says.
    if (element.blockMap) {
        return;
    }
    if (element.status == ElementStatus::kFinished) {
        element.blockMap = LongRangeArray{{0, element.progress}};
        return;
    }
    if (!element.fileAlias) {
        return;
    }
    std::filesystem::path dataFile;
    // Without a data file that can be found the ranges stay unset, and the map is planned without
    // any.
    if (element.fileAlias->Resolve(dataFile) != noErr) {
        return;
    }
    const std::filesystem::path state = dataFile.parent_path() / kBlockStateFileName;
    std::error_code error;
    // The error-code form does not throw; a failed look-up counts as no state file.
    if (!std::filesystem::exists(state, error)) {
        return;
    }
    const auto dataLength = std::filesystem::file_size(dataFile, error);
    // On failure file_size returns the largest unsigned value, which would become -1 here, so the
    // error is tested and 0 passed instead.
    element.blockMap = ReadBlockStateFile(state, error ? 0 : static_cast<std::int64_t>(dataLength));
}

}  // namespace

DownloadProgressView::DownloadProgressView(QWidget* parent) : QWidget(parent) {
    setObjectName(kBlockMapViewName);
}

void DownloadProgressView::SetFileSize(std::int64_t size) {
    fileSize_ = size;
    update();
}

void DownloadProgressView::SetDownloadedRanges(const std::optional<LongRangeArray>& ranges) {
    if (ranges == downloadedRanges_) {
        return;
    }
    downloadedRanges_ = ranges;
    update();
}

void DownloadProgressView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // Empty cells are not drawn later, so they show this black ground. Of the others, complete
    // cells are green and the rest red.
    painter.fillRect(rect(), Qt::black);
    const BlockMapPlan plan = PlanBlockMap(width(), height(), fileSize_,
                                           downloadedRanges_ ? &*downloadedRanges_ : nullptr);
    for (const BlockCell& cell : plan.cells) {
        if (cell.state != BlockCellState::kEmpty) {
            painter.fillRect(cell.x, cell.y, cell.side, cell.side,
                             cell.state == BlockCellState::kComplete ? Qt::green : Qt::red);
        }
    }
}

// Null both when the download has no inspector and when the inspector's window is gone, so
// ShowDownloadInspector opens a new one in either case.
QWidget* DownloadInspectorWindow(const DownloadQueueElement& element) {
    const InspectorController* controller = ControllerOf(element);
    return controller ? controller->Widget() : nullptr;
}

void DownloadInspectorService::UpdateDownloadInspector(std::uint32_t uid) {
    DownloadQueueElement* element = FindElement(uid);
    // A download without an inspector is left alone, so callers need not know whether one is open.
    if (element && element->inspector) {
        ControllerOf(*element)->Update(*element);
    }
}

void DownloadInspectorService::ShowDownloadInspector(std::uint32_t uid) {
    DownloadQueueElement* element = FindElement(uid);
    if (!element) {
        return;
    }
    // One inspector per download: asking again brings it forward.
    if (QWidget* open = DownloadInspectorWindow(*element)) {
        gui::Window::Of(open)->Select();
        return;
    }
    gui::Window* window = LoadCocoaWindow("DownloadInspector");
    if (!window) {
        return;
    }
    // Asks the window system to resize in steps of whole map squares.
    window->Widget()->setSizeIncrement(kBlockMapSquareSize, kBlockMapSquareSize);
    // The placeholder takes over the new view; the cast relies on getting that same widget back.
    auto* view = static_cast<DownloadProgressView*>(
        FillPlaceholder(*window, kBlockMapControl, std::make_unique<DownloadProgressView>()));
    auto controller = std::make_shared<InspectorController>(*window, view);
    element->inspector = controller;
    // A closed window lets its download's reference go, unless another inspector took it.
    InspectorController* mine = controller.get();
    // The handler holds a plain pointer, so it does not keep the controller alive. It uses the
    // pointer only after finding it still stored in the element, which proves the controller
    // exists; a removed download or a newer inspector fails that test.
    QObject::connect(window->Widget(), &QObject::destroyed, [uid, mine] {
        DownloadQueueElement* shown = FindElement(uid);
        if (shown && shown->inspector.get() == mine) {
            // Forgets the window first, so the destructor that the reset may run does not release
            // a window already being destroyed.
            mine->WindowGone();
            shown->inspector.reset();
        }
    });
    window->InstallStandardHandler();
    // Loaded before the update, so the map has its ranges when the window first comes forward.
    LoadRangesOnce(*element);
    controller->Update(*element);
    window->Select();
}

void DownloadInspectorService::ReleaseDownloadInspector(std::uint32_t uid) {
    if (DownloadQueueElement* element = FindElement(uid)) {
        // Dropping the last reference runs the controller's destructor, which releases the window.
        // The stored pointer is already empty by then, so the destroyed handler finds no match and
        // does nothing.
        element->inspector.reset();
    }
}

}  // namespace zl

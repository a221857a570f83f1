#include "cocoa/cocoa_window_loading.h"

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <string>

#include "core/log.h"
#include "platform/gui/nib.h"

namespace zl {

gui::Window* LoadCocoaWindow(std::string_view nibName, std::string_view windowName) {
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference(nibName);
    if (!nib || nib->CreateWindow(windowName, window) != noErr) {
        AddLogMessage(true, "The window \"" + std::string(windowName) + "\" of the nib \"" +
                                std::string(nibName) + "\" could not be loaded\r");
        return nullptr;
    }
    return window;
}

void SetBoxShown(QWidget* window, QWidget* box, bool show) {
    if (!box || box->isHidden() != show) {
        return;
    }
    const int spacing = window->layout() ? window->layout()->spacing() : 0;
    const int height = box->sizeHint().height() + spacing;
    // Read first: the layout may already stretch the window to its new minimum.
    const int before = window->height();
    box->setVisible(show);
    if (window->layout()) {
        window->layout()->activate();
    }
    // The top edge stays where it is; the window grows or shrinks at the bottom.
    const int newHeight = before + (show ? height : -height);
    window->resize(window->width(), std::max(newHeight, window->minimumSizeHint().height()));
}

QWidget* FillPlaceholder(gui::Window& window, std::int32_t controlNumber,
                         std::unique_ptr<QWidget> view) {
    QWidget* placeholder = window.GetControl(controlNumber);
    if (!placeholder) {
        return nullptr;
    }
    auto* layout = new QVBoxLayout(placeholder);  // owned by the placeholder
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* shown = view.release();  // owned by the placeholder from here
    layout->addWidget(shown);
    return shown;
}

}  // namespace zl

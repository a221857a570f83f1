#include "cocoa/cocoa_window_loading.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "core/log.h"
#include "platform/gui/nib.h"

namespace zl {

gui::Window* LoadCocoaWindow(std::string_view nibName) {
    gui::Window* window = nullptr;
    gui::Nib* nib = gui::GetNibReference(nibName);
    if (!nib || nib->CreateWindow("window", window) != noErr) {
        AddLogMessage(
            true, "The window of the nib \"" + std::string(nibName) + "\" could not be loaded\r");
        return nullptr;
    }
    return window;
}

void CentreOnScreen(QWidget* widget) {
    if (QScreen* screen = widget->screen()) {
        QRect frame = widget->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        widget->move(frame.topLeft());
    }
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

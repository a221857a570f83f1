/*
 * Lets the user choose the main list's columns through check boxes. OpenViewOptionsWindow picks a
 * layout, ticks the boxes from the list's present state and attaches a ColumnOptionsHandler, which
 * changes the list only on OK. Both sides walk the same ColumnOptions table, and a layout need not
 * have a box for each entry: a column without a box is passed over when ticking and when applying,
 * so it stays as it was.
 */
#include "mainwindow/view_options_window.h"

#include <QPointer>
#include <QTreeView>

#include "core/command_ids.h"
#include "core/containers.h"
#include "mainwindow/main_list_columns.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "queue/container_view.h"

namespace zl {
namespace {

// Takes the boxes' choice to the main list when OK is pressed; a list gone by then is left alone.
class ColumnOptionsHandler : public gui::WindowController {
  public:
    // list_ is a plain pointer and cannot tell when the list is gone. view_ becomes null when the
    // tree view is destroyed, so it has to be tested before list_ is used.
    ColumnOptionsHandler(gui::Window& window, gui::ListControl& list)
        : WindowController(window), list_(&list), view_(list.View()) {
        HandleCommands([this](FourCharCode command) { return Command(command); });
    }

  private:
    OSStatus Command(FourCharCode command) {
        switch (command) {
            case kSelectAllCommand:
            case kSelectNoneCommand:
                // Changes the boxes only; the list stays as it is until OK, and Cancel can still
                // drop the choice.
                TickAll(command == kSelectAllCommand);
                return noErr;
            case gui::kHICommandOK:
                if (view_) {
                    Apply();
                }
                // Released after Apply, which still reads the boxes from this window.
                GetWindow().Release();
                return noErr;
            case gui::kHICommandCancel:
            case kCloseCommand:
                GetWindow().Release();
                return noErr;
            default:
                return eventNotHandledErr;
        }
    }

    void TickAll(bool on) {
        for (const ColumnOption& option : ColumnOptions()) {
            if (QWidget* box = GetWindow().GetControl(option.checkbox)) {
                gui::SetControlValue(box, on ? 1 : 0);
            }
        }
    }

    // Compares each box with the list and acts only on a difference, so columns that stay ticked
    // keep their place and width. New columns are collected and given their widths in a second
    // pass, after all removals and additions.
    void Apply() {
        gui::ListControl& list = *list_;
        std::vector<const ColumnOption*> added;
        for (const ColumnOption& option : ColumnOptions()) {
            QWidget* box = GetWindow().GetControl(option.checkbox);
            if (!box) {
                continue;
            }
            // A column at width 0 counts as not shown. If its box is ticked it is removed and
            // added afresh; if unticked, it is left in the list at width 0.
            const bool shown = IsColumnShown(list, option.property);
            if (gui::GetControlValue(box) == 0) {
                if (shown) {
                    list.RemoveColumn(option.property);
                }
            } else if (!shown) {
                // A column kept at width 0 is put back as new.
                list.RemoveColumn(option.property);
                AddMainListColumn(list, option.property);
                added.push_back(&option);
            }
        }
        // The list must not end up without columns: if the removals took the last one, the name
        // column comes back.
        if (list.ColumnCount() == 0) {
            AddNameColumn(list);
        }
        // The pointers in added stay valid because ColumnOptions returns a static table that does
        // not change. A newWidth of 0 skips the call and leaves the width AddMainListColumn gave.
        for (const ColumnOption* option : added) {
            if (option->newWidth > 0) {
                list.SetColumnWidth(option->property, option->newWidth);
            }
        }
        list.UpdateAllItems();
    }

    gui::ListControl* list_;
    QPointer<QTreeView> view_;  // the list's life
};

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold references and
// pointers into it. Table columns whose checkbox number is 0 are not optional and are left out.
const std::vector<ColumnOption>& ColumnOptions() {
    static const std::vector<ColumnOption> kOptions = [] {
        std::vector<ColumnOption> options;
        for (const ColumnSpec& column : MainListColumns()) {
            if (column.choice.checkbox != 0) {
                options.push_back({column.choice.checkbox, column.choice.command, column.property,
                                   column.choice.newWidth});
            }
        }
        return options;
    }();
    return kOptions;
}

// The flags are tested in a fixed order, and the first true one wins: with uploads and received
// files both true the result is "View options4". With none true it is the plain "View options".
std::string_view ViewOptionsWindowName(bool remoteHostShown, bool uploadsShown,
                                       bool receivedFilesShown) {
    if (remoteHostShown) {
        return "View options2";
    }
    if (uploadsShown) {
        return "View options4";
    }
    return receivedFilesShown ? "View options3" : "View options";
}

// The column is looked up first, so the width is asked only of a column the list has.
bool IsColumnShown(const gui::ListControl& list, gui::PropertyID property) {
    return list.Column(property) && list.ColumnWidth(property) > 0;
}

gui::Window* OpenViewOptionsWindow(gui::ListControl& list) {
    const std::string_view name =
        ViewOptionsWindowName(IsHostContainerShown(), IsContainerShown(kMyUploadsContainer),
                              IsContainerShown(kReceivedFilesContainer));
    gui::Window* window = gui::CreateNibWindow("viewoptions", name);
    if (!window) {
        return nullptr;
    }
    // The boxes are set before the handler is attached and the window is selected, so the user
    // first sees them matching the list.
    for (const ColumnOption& option : ColumnOptions()) {
        QWidget* box = window->GetControl(option.checkbox);
        if (!box) {
            continue;
        }
        if (option.command != 0) {
            // Carried, not acted on: a click only toggles the box.
            box->setProperty(gui::kCommandProperty,
                             QString::fromStdString(FourCCToString(option.command)));
        }
        gui::SetControlValue(box, IsColumnShown(list, option.property) ? 1 : 0);
    }
    window->InstallStandardHandler();
    gui::MakeController<ColumnOptionsHandler>(*window, list);
    window->Select();
    return window;
}

}  // namespace zl

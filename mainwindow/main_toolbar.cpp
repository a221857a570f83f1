/*
 * Builds the queue window's toolbar and the items in it. The toolbar asks the delegate for
 * identifiers and has CreateItem turn each into an item: search and bandwidth have makers of their
 * own, and the plain command buttons come from the kItems table. CreateMainToolbar restores the
 * saved configuration, makes the widget and then fits the search field to the display mode and
 * size, which is repeated on later toolbar notifications. The search context has to be set on the
 * delegate before that, since the search item is made from it.
 */
#include "mainwindow/main_toolbar.h"

#include <QApplication>
#include <QStyle>
#include <array>

#include "core/command_ids.h"
#include "mainwindow/bandwidth_slider.h"
#include "mainwindow/icon_ids.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/search_field.h"
#include "platform/prefs/preferences.h"
#include "platform/strings/localized_strings.h"
#include "queue/download_element.h"

namespace zl {
namespace {

// One plain command button. The suffix completes the toolbar's identifier, and label and help are
// keys that are localized when the item is made. An icon of 0 means that CreateItem picks the
// picture.
struct ItemSpec {
    const char* suffix;
    const char* label;
    const char* help;  // none: nullptr
    FourCharCode icon;
    FourCharCode command;
};

// 'QTog', 'ClrQ' and 'OUFo' take their icons when they are made.
constexpr std::array kItems{
    ItemSpec{"AddItem", "Add", "Add a new download", kToolbarAddIcon, kNewCommand},
    ItemSpec{"EditItem", "Edit", "Edit the selected download(s).", kToolbarEditIcon, kEditCommand},
    ItemSpec{"StopItem", "Stop", "Stop the selected download(s).", kToolbarStopIcon, kStopCommand},
    ItemSpec{"ToggleQueueItem", "Toggle Queue", "Toggles the status of the queue.", 0,
             kToggleQueueCommand},
    ItemSpec{"OpenFolderItem", "Download Folder", "Open the download folder in the finder.",
             kToolbarDownloadFolderIcon, kOpenDownloadFolderCommand},
    ItemSpec{"OpenUploadFolderItem", "Upload Folder", "Open the upload folder in the Finder.", 0,
             kOpenUploadFolderCommand},
    ItemSpec{"Schedule", "Schedule", nullptr, kScheduleIcon, kScheduleCommand},
    ItemSpec{"QueueItem", "Queue", "Change the status of the selected item(s) to \"queued\".",
             kToolbarQueueIcon, kQueueCommand},
    ItemSpec{"HoldItem", "Hold", "Change the status of the selected item(s) to \"on hold\".",
             kToolbarHoldIcon, kHoldCommand},
    ItemSpec{"RemoveItem", "Remove", "Remove the selected item(s).", kToolbarRemoveIcon,
             kToolbarRemoveCommand},
    ItemSpec{"ClearQueue", "Clear Queue", "Clear the queue.", 0, kClearQueueCommand},
    ItemSpec{"ClearInactive", "Clear Inactive", "Clear Inactive items.", kToolbarClearInactiveIcon,
             kClearInactiveCommand},
    ItemSpec{"Download", "Start", "Starts the selected upload or downloads.", kToolbarDownloadIcon,
             kStartCommand},
    ItemSpec{"Upload", "Upload", nullptr, kToolbarUploadIcon, kSendFilesCommand},
    ItemSpec{"TransferLog", "Transfer Log", "View the transfer log for the selected item(s).",
             kToolbarLogIcon, kViewDetailsCommand},
    ItemSpec{"AddFromURL", "Add Files from URL",
             "Opens the Add Files from URL window, to download all linked files from a web page",
             kToolbarAddFilesIcon, kAddFilesFromURLCommand},
    ItemSpec{"RevealInFinder", "Reveal", "Reveal the selected file(s) in the Finder.",
             kToolbarRevealIcon, kRevealCommand},
};

std::string Identifier(const char* suffix) {
    return MainToolbarIdentifier(suffix);
}

// Labels only: the field is hidden and its item disabled. A small toolbar has a small field.
void ApplySearchItemRules(gui::Toolbar& toolbar) {
    gui::ToolbarItem* item = toolbar.ItemByIdentifier(Identifier("searchItem"));
    // The search item is optional, so the toolbar may not hold one at the moment.
    if (!item) {
        return;
    }
    // Both settings are written each time, so leaving the labels-only mode brings the field back
    // and enables the item again.
    const bool labelsOnly = toolbar.DisplayMode() == gui::ToolbarDisplayMode::kLabelOnly;
    item->SetEnabled(!labelsOnly);
    item->SetViewVisible(!labelsOnly);
    // The item can exist without a field, so this is looked up and tested separately.
    if (gui::SearchField* field = GetSearchField(toolbar)) {
        field->SetSmall(toolbar.DisplaySize() == gui::ToolbarDisplaySize::kSmall);
    }
}

}  // namespace

std::string MainToolbarIdentifier(const char* suffix) {
    return std::string(kMainToolbarIdentifier) + "." + suffix;
}

// The set and order of items for a toolbar without a saved configuration. An identifier added here
// needs a branch or a table entry in CreateItem, unless it is one of the toolbar's own, such as
// the separator.
std::vector<std::string> MainToolbarDelegate::DefaultIdentifiers() {
    const std::string separator = gui::kToolbarSeparatorIdentifier;
    return {Identifier("AddItem"),
            Identifier("Download"),
            Identifier("StopItem"),
            Identifier("EditItem"),
            Identifier("RevealInFinder"),
            separator,
            Identifier("QueueItem"),
            Identifier("HoldItem"),
            Identifier("Schedule"),
            separator,
            Identifier("Upload"),
            Identifier("AddFromURL"),
            gui::kToolbarFlexibleSpaceIdentifier,
            Identifier("searchItem")};
}

// What the toolbar may hold. Each default item is in this list as well, so a new default has to be
// added in both places. The bandwidth slider is allowed but is not among the defaults.
std::vector<std::string> MainToolbarDelegate::AllowedIdentifiers() {
    return {Identifier("AddItem"),
            Identifier("StopItem"),
            Identifier("EditItem"),
            gui::kToolbarCustomizeIdentifier,
            Identifier("OpenFolderItem"),
            Identifier("QueueItem"),
            Identifier("HoldItem"),
            Identifier("RemoveItem"),
            Identifier("ClearInactive"),
            Identifier("TransferLog"),
            Identifier("RevealInFinder"),
            gui::kToolbarSeparatorIdentifier,
            gui::kToolbarFlexibleSpaceIdentifier,
            Identifier("Download"),
            Identifier("Upload"),
            Identifier("OpenUploadFolderItem"),
            Identifier("bandwidthItem"),
            Identifier("searchItem"),
            Identifier("AddFromURL"),
            Identifier("Schedule")};
}

std::shared_ptr<gui::ToolbarItem> MainToolbarDelegate::CreateItem(const std::string& identifier) {
    // The two custom items are not in kItems and have to be recognised before the table is
    // searched.
    if (identifier == Identifier("searchItem")) {
        return CreateCustomToolbarItem(identifier, search_);
    }
    if (identifier == Identifier("bandwidthItem")) {
        auto item = CreateBandwidthSliderItem(identifier);
        item->label = LocalizedString("Bandwidth");
        item->helpText = LocalizedString("Drag to adjust the bandwidth limit");
        // The slider's maker knows nothing of the main toolbar's wording and command, so these are
        // filled in here.
        item->command = kBandwidthSliderItemCommand;
        return item;
    }
    // The suffixes in the table differ, so at most one entry matches and the search ends with it.
    // The comparison is on the full identifier: "AddItem" alone would match nothing.
    for (const ItemSpec& spec : kItems) {
        if (identifier != Identifier(spec.suffix)) {
            continue;
        }
        auto item = std::make_shared<gui::ToolbarItem>(identifier);
        // Localized here because the table is a compile-time constant and can hold only the keys.
        item->label = LocalizedString(spec.label);
        // Schedule and Upload have no help text, and their items keep the one they were
        // constructed with.
        if (spec.help) {
            item->helpText = LocalizedString(spec.help);
        }
        item->command = spec.command;
        item->icon = spec.icon;
        if (spec.command == kToggleQueueCommand) {
            // Replaces the table's 0: red while the queue runs, green while it stands. The choice
            // is made from the state at this moment, and nothing in this function follows later
            // changes.
            item->icon = gQueueRunning ? kRedIcon : kGreenIcon;
        } else if (spec.command == kClearQueueCommand || spec.command == kOpenUploadFolderCommand) {
            // Without an icon the item would show its label in Icon Only mode and sit above the
            // others' labels.
            item->iconImage = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        }
        return item;
    }
    // An identifier that nobody here knows gives no item.
    return nullptr;
}

std::unique_ptr<gui::Toolbar> CreateMainToolbar(MainToolbarDelegate& delegate) {
    auto toolbar = std::make_unique<gui::Toolbar>(kMainToolbarIdentifier, delegate);
    // False means that no saved configuration was taken over, and only then is the small size set;
    // doing it always would override the size the user chose.
    if (!toolbar->KeepConfigurationIn(Preferences())) {
        toolbar->SetDisplaySize(gui::ToolbarDisplaySize::kSmall);
    }
    // Called for its effect, not its result: the search rules on the next line need the field to
    // exist already.
    toolbar->Widget();
    ApplySearchItemRules(*toolbar);
    // The handler is kept by the toolbar itself, so a plain pointer to it lasts as long as the
    // handler does. Handing the unique_ptr to the caller does not move the toolbar it points to.
    gui::Toolbar* shown = toolbar.get();
    toolbar->SetNotificationHandler([shown](gui::ToolbarNotification what, gui::ToolbarItem*) {
        // Taking an item away changes neither the display mode nor the size, so the rules still
        // hold. The other notifications apply them again, which covers a search item that has just
        // been put back.
        if (what != gui::ToolbarNotification::kItemRemoved) {
            ApplySearchItemRules(*shown);
        }
    });
    return toolbar;
}

}  // namespace zl

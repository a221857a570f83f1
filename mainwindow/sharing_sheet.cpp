/*
 * Edits which sharing users may list one queue folder and fetch from it, in a sheet over the queue
 * window. OpenSharingSheet loads the sheet and attaches a controller that copies the folder's
 * rights into its own rows; the check boxes and the two select commands change only that copy. OK
 * writes the copy back, saves the users, then updates the shared flag and the sidebar, while
 * Cancel leaves the folder as it was. The folder is held by UID and looked up again on OK.
 */
#include "mainwindow/sharing_sheet.h"

#include <QTreeView>
#include <QWidget>

#include "core/command_ids.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "mainwindow/queue_window.h"
#include "mainwindow/sidebar.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/list_control.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/preferences.h"
#include "platform/strings/localized_strings.h"
#include "queue/download_element.h"
#include "queue/folders.h"

namespace zl {
namespace {

constexpr std::int32_t kUserList = 1;
constexpr std::int32_t kFolderText = 2;
// ItemData gets these properties back and tells the columns apart by them.
constexpr gui::PropertyID kNameColumn = FourCC("Name");
constexpr gui::PropertyID kMayListColumn = FourCC("Chck");
constexpr gui::PropertyID kMayFetchColumn = FourCC("Chc2");

// The table is copied out first, so the conversion and the write to the preferences run outside
// With.
void SaveSharingUsers() {
    const Dictionary users = gSharingUsers.With([](const Dictionary& table) { return table; });
    PreferenceDomain& preferences = Preferences();
    preferences.Set("Users",
                    Value::MakeDictionary(Service<SharingPreferences>().CopyUsersForPrefs(users)));
    preferences.Synchronize();
}

// Sorting is not part of the SourceList seam, hence the cast; with another implementation behind
// the seam it gives null and nothing is sorted.
void ResortSidebar() {
    if (auto* sidebar = dynamic_cast<Sidebar*>(&Service<SourceList>())) {
        sidebar->SortSidebarRows();
    }
}

class SharingSheetController : public gui::WindowController {
  public:
    SharingSheetController(gui::Window& sheet, std::uint32_t folderUID)
        : WindowController(sheet), folderUID_(folderUID), rows_(FolderRightsOfUsers(folderUID)) {
        list_ = gui::ListControl::ReplacePlaceholder(sheet.GetControl(kUserList));
        if (list_) {
            SetUpList();
        }
        HandleCommands([this](FourCharCode command) { return Command(command); });
    }

  private:
    void SetUpList() {
        list_->AddColumn({.property = kNameColumn,
                          .kind = gui::CellKind::kText,
                          .minimumWidth = 160,
                          .title = LocalizedString("User")});
        list_->AddColumn({.property = kMayListColumn,
                          .kind = gui::CellKind::kCheckBox,
                          .flags = gui::kColumnEditable,
                          .minimumWidth = 90,
                          .title = LocalizedString("May see")});
        list_->AddColumn({.property = kMayFetchColumn,
                          .kind = gui::CellKind::kCheckBox,
                          .flags = gui::kColumnEditable,
                          .minimumWidth = 120,
                          .title = LocalizedString("May download")});
        gui::ListCallbacks callbacks;
        callbacks.itemData = [this](gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                                    bool set) { return ItemData(item, property, data, set); };
        // The callbacks are set before the items are added, so the list can ask for row data from
        // the first item on.
        list_->SetCallbacks(std::move(callbacks));
        list_->View()->setRootIsDecorated(false);
        std::vector<gui::ItemID> items;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            // Item IDs are the row index plus one: three users get 1, 2 and 3. Row() undoes this,
            // so rows_ must keep its order and size while the list is in use.
            items.push_back(i + 1);
        }
        list_->AddItems(gui::kNoItem, items);
        list_->AutoSizeColumns();
    }

    // ID 1 gives rows_[0]; 0 or an ID past the end gives null.
    FolderRights* Row(gui::ItemID item) {
        return item >= 1 && item <= rows_.size() ? &rows_[item - 1] : nullptr;
    }

    // Fetching needs listing: each box pulls the other along.
    OSStatus ItemData(gui::ItemID item, gui::PropertyID property, gui::ItemData& data, bool set) {
        FolderRights* row = Row(item);
        if (!row) {
            return errDataBrowserPropertyNotSupported;
        }
        if (property == gui::kItemEditableProperty) {
            data.boolean = true;
            return noErr;
        }
        if (property == kNameColumn && !set) {
            data.text = row->user;
            return noErr;
        }
        if (property != kMayListColumn && property != kMayFetchColumn) {
            return errDataBrowserPropertyNotSupported;
        }
        // A reference into the row, so the assignment below changes the working copy itself.
        bool& box = property == kMayListColumn ? row->mayList : row->mayFetch;
        if (!set) {
            data.value = box ? 1 : 0;
            return noErr;
        }
        box = data.value.value_or(0) != 0;
        // Clearing "May see" on a row with both boxes set clears both; setting "May download" on
        // an empty row sets both. Setting "May see" or clearing "May download" leaves the other
        // box alone.
        if (property == kMayListColumn && !row->mayList) {
            row->mayFetch = false;
        } else if (property == kMayFetchColumn && row->mayFetch) {
            row->mayList = true;
        }
        // The other box may have changed too, so the item is refreshed as a whole.
        list_->UpdateItems({item});
        return noErr;
    }

    OSStatus Command(FourCharCode command) {
        switch (command) {
            case kSelectAllCommand:
            case kCheckNoneCommand:
                for (FolderRights& row : rows_) {
                    // Both rights get the same value, which keeps the listing rule without going
                    // through ItemData.
                    row.mayList = row.mayFetch = command == kSelectAllCommand;
                }
                list_->UpdateAllItems();
                return noErr;
            case gui::kHICommandOK:
                // Apply reads rows_ and folderUID_, so it comes before the window is released.
                Apply();
                GetWindow().Release();
                return noErr;
            case gui::kHICommandCancel:
                GetWindow().Release();
                return noErr;
            default:
                return eventNotHandledErr;
        }
    }

    void Apply() {
        // The folder may have been deleted while the sheet was open; nothing is written then.
        if (!FindFolder(folderUID_)) {
            return;
        }
        SetFolderRights(folderUID_, rows_);
        MarkQueueDirty();
        SaveSharingUsers();
        // Shared exactly while some user may list it; the icon follows.
        UpdateFolderSharedFlag(folderUID_);
        ResortSidebar();
    }

    const std::uint32_t folderUID_;
    std::vector<FolderRights> rows_;
    std::unique_ptr<gui::ListControl> list_;
};

}  // namespace

gui::Window* OpenSharingSheet(std::uint32_t folderUID, std::string_view folderName) {
    gui::Window* queueWindow = InstalledQueueWindow();
    // Without a queue window there is nothing to attach the sheet to, so the nib is not loaded.
    gui::Window* sheet = queueWindow ? gui::CreateNibWindow("Sharing", "share2") : nullptr;
    if (!sheet) {
        return nullptr;
    }
    QWidget* text = sheet->GetControl(kFolderText);
    // The control's own text is the format string that takes the folder name.
    gui::SetControlText(text, FormatString(gui::GetControlText(text), {std::string(folderName)}));
    gui::MakeController<SharingSheetController>(*sheet, folderUID);
    Service<QueueWindow>().ReopenQueueWindow();
    sheet->ShowAsSheet(*queueWindow);
    return sheet;
}

}  // namespace zl

/*
 * Shows the running server transfers in a window whose list can be folded away.
 * OpenServerActivityWindow creates the window, attaches an ActivityController and restores the
 * stored bounds; the controller fills the list from gServerTransfers and refreshes the total when
 * either server notification arrives. Later rows and the speed text come through
 * ServerActivityWindowService, which looks the window up at each call and does nothing while it is
 * closed. Closing stores the bounds, and their height alone decides whether the next window starts
 * folded.
 */
#include "mainwindow/server_activity_window.h"

#include <QLayout>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include "core/command_ids.h"
#include "core/event_hub.h"
#include "core/preferences.h"
#include "core/toolbox_helpers.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/list_control.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "platform/runtime/notification_center.h"
#include "platform/strings/localized_strings.h"
#include "sharing/transfer_server.h"

namespace zl {
namespace {

constexpr std::int32_t kSpeedText = 1;
constexpr std::int32_t kCountText = 2;
constexpr std::int32_t kTransferList = 3;
constexpr std::int32_t kDisclosure = 4;
constexpr char kBoundsKey[] = "server activity bounds";
// Below this height the window was closed with its list hidden.
constexpr int kCollapsedHeightLimit = 50;
// What expanding adds when no height was kept.
constexpr int kExpandedExtraHeight = 142;
// Receives are numbered from here; sends below.
constexpr std::uint32_t kFirstReceiveID = 1000000000;

constexpr gui::PropertyID kUserColumn = FourCC("User");
constexpr gui::PropertyID kFileColumn = FourCC("File");
constexpr gui::PropertyID kAddressColumn = FourCC("IP__");
constexpr gui::PropertyID kTypeColumn = FourCC("Type");

QPointer<QWidget>& OpenWindow() {
    static QPointer<QWidget> window;
    return window;
}

std::optional<QRect> StoredBounds() {
    // The negative start values fail the tests below, so a load that leaves them untouched counts
    // as no stored bounds.
    Rect16 stored{-1, -1, -1, -1};
    if (!LoadRectPreference(stored, kBoundsKey) || stored.top < 0 || stored.left < 0 ||
        stored.left > stored.right || stored.top > stored.bottom) {
        return std::nullopt;
    }
    // The stored right and bottom edges lie just outside the rectangle, while QRect's corner
    // points lie inside it, hence the - 1. Left 100 and right 500 give a last column of 499 and a
    // width of 400.
    return QRect(QPoint(stored.left, stored.top), QPoint(stored.right - 1, stored.bottom - 1));
}

void SaveBounds(const QRect& bounds) {
    SaveRectPreference(Rect16FromRect(bounds), kBoundsKey);
}

std::string TransferText(gui::ItemID item, gui::PropertyID property) {
    const auto found = gServerTransfers.find(static_cast<std::uint32_t>(item));
    // The type follows from the item's number alone: 1000000000 gives "Upload", 999999999 gives
    // "Download". It is answered before the check for a missing transfer, so a row whose transfer
    // has left the map still shows its type while its other cells are empty.
    if (property == kTypeColumn) {
        return LocalizedString(item >= kFirstReceiveID ? "Upload" : "Download");
    }
    if (found == gServerTransfers.end()) {
        return {};
    }
    switch (property) {
        case kUserColumn:
            return found->second.user;
        case kFileColumn:
            return found->second.file;
        default:
            return found->second.ip;
    }
}

// Owns the list control and the window's folding state. Its callbacks capture this, so its
// notification observers must be removed before it is destroyed.
class ActivityController : public gui::WindowController {
  public:
    explicit ActivityController(gui::Window& window) : WindowController(window) {
        // The nib holds only a placeholder for the list. The result may be null, which is why
        // Toggle and the row functions test for it.
        list_ = gui::ListControl::ReplacePlaceholder(window.GetControl(kTransferList));
        if (list_) {
            SetUpList();
        }
        HandleCommands([this](FourCharCode command) {
            if (command != kToggleActivityCommand) {
                return eventNotHandledErr;
            }
            Toggle();
            return noErr;
        });
        HandleClosed([this] { Closed(); });
        // Both notifications lead to the same refresh, because the count shown is the sum of sends
        // and receives.
        for (const char* name :
             {kDownloadServersChangedNotification, kUploadServersChangedNotification}) {
            LocalNotificationCenter::Default().AddObserver(
                this, name, [this](const LocalNotification&) { ShowTransferCount(); });
        }
    }
    // Closed removes the observers too; this covers a controller destroyed without the close
    // handler having run.
    ~ActivityController() override { LocalNotificationCenter::Default().RemoveObserver(this); }

    gui::ListControl* List() const { return list_.get(); }

    void ShowTransferCount() {
        // Takes the sum from the two server counts, not from the rows, so it is right even without
        // a list.
        gui::SetControlText(GetWindow().GetControl(kCountText),
                            std::to_string(SendingFileCount() + ReceivingFileCount()));
    }

    // Starts collapsed; the window is as tall as it was when it closed collapsed.
    void StartCollapsed() {
        // Leaves the bounds alone, since the stored height is already the folded one.
        // heightBeforeCollapse_ stays empty, so the first expansion adds kExpandedExtraHeight: 44
        // becomes 186.
        gui::SetControlValue(GetWindow().GetControl(kDisclosure), 0);
        ListWidget()->hide();
        GetWindow().SetResizable(false);
    }

  private:
    QWidget* ListWidget() const { return list_ ? list_->View() : nullptr; }

    void SetUpList() {
        for (const auto& [property, title] :
             {std::pair{kUserColumn, "User"}, std::pair{kFileColumn, "File"},
              std::pair{kAddressColumn, "Address"}, std::pair{kTypeColumn, "Type"}}) {
            list_->AddColumn({.property = property,
                              .kind = gui::CellKind::kText,
                              .minimumWidth = property == kFileColumn ? 160 : 70,
                              .title = LocalizedString(title)});
        }
        gui::ListCallbacks callbacks;
        callbacks.itemData = [](gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                                bool set) {
            // Refusing set makes the cells read-only. The property test also keeps unknown columns
            // away from TransferText, whose default case would answer them with the address.
            if (set || (property != kUserColumn && property != kFileColumn &&
                        property != kAddressColumn && property != kTypeColumn)) {
                return errDataBrowserPropertyNotSupported;
            }
            data.text = TransferText(item, property);
            return noErr;
        };
        list_->SetCallbacks(std::move(callbacks));
        list_->View()->setRootIsDecorated(false);
        // Covers transfers that began before the window opened; AddServerActivityRow adds those
        // that start later. The callbacks are already in place, so the list can ask for cell texts
        // as soon as the rows exist.
        std::vector<gui::ItemID> rows;
        for (const auto& [id, transfer] : gServerTransfers) {
            rows.push_back(id);
        }
        list_->AddItems(gui::kNoItem, rows);
    }

    void Toggle() {
        gui::Window& window = GetWindow();
        QWidget* triangle = window.GetControl(kDisclosure);
        // The triangle's value is taken as the state wanted now, not the one being left. Writing
        // it back reduces any other nonzero value to 1, and this happens even when there is no
        // list to fold.
        const bool expand = gui::GetControlValue(triangle) != 0;
        gui::SetControlValue(triangle, expand ? 1 : 0);
        QWidget* list = ListWidget();
        if (!list) {
            return;
        }
        QRect bounds = window.Bounds();
        if (!expand) {
            // Kept before the height changes so that expanding can return to it. A window 300 high
            // with a list of 250 and a spacing of 6 shrinks to 44 and later grows back to 300.
            heightBeforeCollapse_ = bounds.height();
            const int spacing =
                window.Widget()->layout() ? window.Widget()->layout()->spacing() : 0;
            bounds.setHeight(bounds.height() - list->height() - spacing);
            list->hide();
            // The size is changed while the window is resizable and locked again afterwards, so a
            // folded window cannot be stretched by hand.
            window.SetResizable(true);
            window.SetBounds(bounds);
            window.SetResizable(false);
            return;
        }
        // setHeight moves the bottom edge only, so the window keeps its top left corner both ways.
        bounds.setHeight(heightBeforeCollapse_ ? *heightBeforeCollapse_
                                               : bounds.height() + kExpandedExtraHeight);
        list->show();
        window.SetResizable(true);
        window.SetBounds(bounds);
    }

    void Closed() {
        // Saved while the window still has its bounds. A folded height such as 44 is below
        // kCollapsedHeightLimit and so also records that the list was hidden; the height kept for
        // expanding is not saved.
        SaveBounds(GetWindow().Bounds());
        LocalNotificationCenter::Default().RemoveObserver(this);
        OpenWindow() = nullptr;
    }

    std::unique_ptr<gui::ListControl> list_;
    // The window's height before the list was last hidden ({'Zeph', 'Size'}).
    std::optional<int> heightBeforeCollapse_;
};

// Looked up anew for each call, so no controller pointer is held after its window has closed.
ActivityController* OpenController() {
    gui::Window* window = ServerActivityWindowIfOpen();
    return window ? gui::ControllerOf<ActivityController>(*window) : nullptr;
}

}  // namespace

gui::Window* ServerActivityWindowIfOpen() {
    QWidget* widget = OpenWindow();
    return widget ? gui::Window::Of(widget) : nullptr;
}

gui::Window* OpenServerActivityWindow() {
    if (gui::Window* open = ServerActivityWindowIfOpen()) {
        open->Select();
        return open;
    }
    gui::Window* window = gui::CreateNibWindow("Activity", "Activity");
    if (!window) {
        return nullptr;
    }
    OpenWindow() = window->Widget();
    window->InstallStandardHandler();
    ActivityController& controller = gui::MakeController<ActivityController>(*window);
    // Without usable stored bounds the window keeps the nib's size and starts with its list
    // showing.
    if (const auto bounds = StoredBounds()) {
        window->SetBounds(*bounds);
        window->ConstrainToScreen();
        // Tests the stored height, not the one the window has after ConstrainToScreen, because the
        // stored one tells how it was closed.
        if (bounds->height() < kCollapsedHeightLimit) {
            controller.StartCollapsed();
        }
    }
    // The observers react to changes only, so the first count has to be written here.
    controller.ShowTransferCount();
    window->Select();
    return window;
}

void ServerActivityWindowService::ShowServerActivityWindow() {
    OpenServerActivityWindow();
}

bool ServerActivityWindowService::IsServerActivityWindowOpen() const {
    return ServerActivityWindowIfOpen() != nullptr;
}

void ServerActivityWindowService::AddServerActivityRow(std::uint32_t transferID) {
    ActivityController* controller = OpenController();
    // The list may already hold this transfer from gServerTransfers, as SetUpList adds whatever is
    // there at opening; the test prevents a second row.
    if (controller && controller->List() && !controller->List()->HasItem(transferID)) {
        controller->List()->AddItems(gui::kNoItem, {transferID});
    }
}

void ServerActivityWindowService::RemoveServerActivityRow(std::uint32_t transferID) {
    ActivityController* controller = OpenController();
    // The row may be absent, for example when the transfer was never in the list of this window.
    if (controller && controller->List() && controller->List()->HasItem(transferID)) {
        controller->List()->RemoveItems(gui::kNoItem, {transferID});
    }
}

void ServerActivityWindowService::SetServerActivitySpeedText(std::string_view text) {
    // A text that arrives while the window is closed is dropped, so a newly opened window shows
    // the nib's text until the next call.
    if (gui::Window* window = ServerActivityWindowIfOpen()) {
        gui::SetControlText(window->GetControl(kSpeedText), text);
    }
}

void ServerActivityWindowService::ReleaseServerActivityWindow() {
    if (gui::Window* window = ServerActivityWindowIfOpen()) {
        window->Release();
    }
}

}  // namespace zl

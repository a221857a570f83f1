/*
 * Runs the window that picks a computer to upload files to, and starts an upload for each usable
 * file once a target is confirmed. The list joins hosts from two tables and is rebuilt when the
 * host list notification arrives; its rows and hosts_ share one order, so a row number is an index
 * into hosts_. The target comes from the list or from the typed fields: editing the fields or
 * choosing a favourite clears the list selection, and Ok() decides which of the two counts. Input
 * that Ok() turns down leaves the window open.
 */
#include "cocoa/send_file_window.h"

#include <QFileDialog>
#include <QString>
#include <QTreeWidget>
#include <memory>

#include "cocoa/cocoa_window_loading.h"
#include "cocoa/control_actions.h"
#include "cocoa/sending_rules.h"
#include "cocoa/whitespace.h"
#include "core/cocoa_bridge.h"
#include "core/command_ids.h"
#include "core/host_tables.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/toolbox_helpers.h"
#include "platform/files/file_ref.h"
#include "platform/gui/commands.h"
#include "platform/gui/control_bindings.h"
#include "platform/gui/controls.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/user_defaults_controller.h"
#include "platform/gui/window_controller.h"
#include "platform/prefs/user_defaults.h"
#include "sharing/bonjour_services.h"
#include "sharing/favourites.h"
#include "sharing/upload_items.h"

namespace zl {

namespace {

// Controls are looked up by these numbers, so they have to agree with those in the nib.
constexpr std::int32_t kDescriptionControl = 1;
constexpr std::int32_t kHostListControl = 2;
constexpr std::int32_t kDisclosureControl = 3;
constexpr std::int32_t kManualBoxControl = 4;
constexpr std::int32_t kHostBoxControl = 5;
constexpr std::int32_t kUserBoxControl = 6;
constexpr std::int32_t kPasswordControl = 7;
constexpr std::int32_t kFavouriteMenuControl = 8;
constexpr std::int32_t kHintControl = 9;
constexpr std::int32_t kOKControl = 12;

constexpr char kNibName[] = "CSendFile";
constexpr char kHostListChanged[] = "ConnectedHostListChanged";

void AppendRendezvousHostEntries(std::vector<UploadHost>& hosts) {
    const auto uploadServices = UploadServiceCounts();
    for (const auto& [name, record] : gRendezvousHosts) {
        // A host that already has a connection is left to AppendConnectedHostEntries(). When there
        // are no service counts at all, the second test drops nobody.
        if (record.connectedHost || (uploadServices && !uploadServices->contains(name))) {
            continue;
        }
        // The name serves as both label and address. The login is Guest without a password unless
        // the record names a favourite that can still be found.
        UploadHost entry{name, name, "Guest", "", true};
        if (const auto favourite =
                record.favouriteName ? CopyOfFavourite(*record.favouriteName) : std::nullopt) {
            entry.user = favourite->user;
            entry.password = favourite->password;
        }
        hosts.push_back(std::move(entry));
    }
}

void AppendConnectedHostEntries(std::vector<UploadHost>& hosts) {
    gConnectedHosts.With([&](const ConnectedHostTable& table) {
        for (const auto& [id, host] : table) {
            // Empty slots, busy hosts and hosts whose rights lack the lowest bit are not offered.
            if (!host || host->busy || (host->rights & 1) == 0) {
                continue;
            }
            // The address takes the port above the host's own: port 5500 gives "name:5501". The
            // strings are copied, so the entries stay usable after the table's region is left.
            hosts.push_back({DisplayNameOf(*host),
                             host->hostName + ":" + std::to_string(host->port + 1), host->user,
                             host->password, false});
        }
    });
}

// The picker's outlets and actions; it lives as long as its window.
class HostListWindowController : public gui::WindowController {
  public:
    HostListWindowController(gui::Window& window, const std::vector<std::filesystem::path>& files)
        : WindowController(window),
          defaults_(std::make_shared<gui::UserDefaultsController>(UserDefaults::Standard())) {
        defaults_->SetAppliesImmediately(true);
        for (const std::filesystem::path& file : files) {
            // A file without a reference keeps an empty slot in files_ but gets no entry in
            // paths_, so the same index can mean different files in the two.
            files_.push_back(FileRef::Create(file));
            if (files_.back()) {
                paths_.push_back(files_.back()->Path());
            }
        }
        AwakeFromNib();
        HandleCommands([this](FourCharCode command) { return Command(command); });
        GetNotificationCenter().AddObserver(
            this, kHostListChanged, [this](const LocalNotification&) { HostListDidChange(); });
    }
    // The observer's callback holds this controller's pointer; left registered, it would be called
    // after the controller is gone.
    ~HostListWindowController() override { GetNotificationCenter().RemoveObserver(this); }

    void Open() {
        GetWindow().SetTitle(gui::FormatString(
            gui::LocalizedString("Send %@"),
            {paths_.empty() ? std::string() : paths_.front().filename().string()}));
        // The notification reports later changes only, so the first filling is done here.
        HostListDidChange();
        UpdateDescription();
        UpdateOKButton();
        GetWindow().Centre();
        GetWindow().Select();
    }

    void DisclosureToggled();
    void HostPicked(int index);
    void FavouriteChanged(int index);
    void TextChanged(std::int32_t field);
    void SelectionChanged();

  private:
    QWidget* Control(std::int32_t number) const { return GetWindow().GetControl(number); }
    std::string Text(std::int32_t number) const { return gui::GetControlText(Control(number)); }
    // Null when the control is missing or is no tree widget; callers have to allow for that.
    QTreeWidget* HostList() const { return qobject_cast<QTreeWidget*>(Control(kHostListControl)); }

    void AwakeFromNib();
    void ConnectActions();
    void FillFavourites();
    OSStatus Command(FourCharCode command);
    void HostListDidChange();
    void UpdateDescription();
    void UpdateOKButton();
    void ClearListSelection();
    const UploadHost* SelectedHost() const;
    void Ok();

    std::shared_ptr<gui::UserDefaultsController> defaults_;
    std::vector<std::optional<FileRef>> files_;
    std::vector<std::filesystem::path> paths_;
    std::vector<UploadHost> hosts_;
    std::vector<FavouriteEntry> favourites_;
    bool hostIsNonEmpty_ = false;
    bool selectionExists_ = false;
};

void HostListWindowController::AwakeFromNib() {
    // The nib has the manual-entry box shown and the hint hidden: the picker opens the other
    // way round.
    gui::SetControlVisible(Control(kHintControl), false);
    // Starting from a shown box and a hidden hint, one toggle hides the box, shows the hint and
    // sets the disclosure control to 0.
    DisclosureToggled();
    FillFavourites();
    gui::BindContentValues(Control(kHostBoxControl), defaults_, kLastConnectHostsKey);
    gui::BindContentValues(Control(kUserBoxControl), defaults_, kLastConnectUsersKey);
    // Connected last, so filling the menu and the boxes above can't call the handlers.
    ConnectActions();
}

void HostListWindowController::FillFavourites() {
    // Favourites of Bonjour computers are not offered.
    favourites_ = FavouriteEntries(false);
    QWidget* menu = Control(kFavouriteMenuControl);
    for (std::size_t index = 0; index < favourites_.size(); ++index) {
        // The item's key is its index in favourites_, which FavouriteChanged() reads back instead
        // of relying on the position in the menu.
        gui::AppendPopupItem(menu, favourites_[index].name, static_cast<std::uint32_t>(index));
    }
}

void HostListWindowController::ConnectActions() {
    gui::Window& window = GetWindow();
    ConnectClick(window, kDisclosureControl, &HostListWindowController::DisclosureToggled);
    ConnectChoice(window, kHostBoxControl, &HostListWindowController::HostPicked);
    ConnectChoice(window, kFavouriteMenuControl, &HostListWindowController::FavouriteChanged);
    ConnectTextEdits(window, {kHostBoxControl, kUserBoxControl, kPasswordControl},
                     &HostListWindowController::TextChanged);
    if (QTreeWidget* list = HostList()) {
        // The slot finds the controller through the widget at each signal instead of capturing
        // this. The QPointer turns null when the widget is destroyed, and using the list as
        // context ends the connection with it.
        const QPointer<QWidget> widget = window.Widget();
        QObject::connect(list, &QTreeWidget::itemSelectionChanged, list, [widget] {
            if (auto* controller = ControllerOfWidget<HostListWindowController>(widget)) {
                controller->SelectionChanged();
            }
        });
    }
}

OSStatus HostListWindowController::Command(FourCharCode command) {
    if (command == gui::kHICommandOK) {
        Ok();
    } else if (command == gui::kHICommandCancel) {
        GetWindow().Release();
    } else if (command == kConnectCommand) {
        Service<ConnectionWindows>().ShowConnectWindow();
    } else {
        return eventNotHandledErr;
    }
    return noErr;
}

void HostListWindowController::DisclosureToggled() {
    QWidget* box = Control(kManualBoxControl);
    QWidget* hint = Control(kHintControl);
    // isHidden() reports the widget's own state, so this also works from the constructor, before
    // the window is on screen, when isVisible() would be false for everything.
    const bool show = box && box->isHidden();
    gui::SetControlVisible(hint, hint && hint->isHidden());
    SetBoxShown(GetWindow().Widget(), box, show);
    gui::SetControlValue(Control(kDisclosureControl), show ? 1 : 0);
}

void HostListWindowController::HostPicked(int /*index*/) {
    hostIsNonEmpty_ = true;
    UpdateOKButton();
}

void HostListWindowController::FavouriteChanged(int index) {
    // The choice counts from 0 and the pop-up's items from 1, so choice 0 asks for item 1. An item
    // without a key leaves the fields as they are.
    const auto key = gui::GetPopupItemKey(Control(kFavouriteMenuControl), index + 1);
    if (!key || *key >= favourites_.size()) {
        return;
    }
    const FavouriteEntry& favourite = favourites_[*key];
    gui::SetControlText(Control(kHostBoxControl), favourite.host);
    gui::SetControlText(Control(kUserBoxControl), favourite.user);
    gui::SetControlText(Control(kPasswordControl), favourite.password);
    // Set before the selection is cleared, because clearing can call SelectionChanged(), which
    // reads this flag.
    hostIsNonEmpty_ = true;
    ClearListSelection();
    UpdateOKButton();
}

void HostListWindowController::TextChanged(std::int32_t field) {
    // Edited text is no longer the favourite's, so the menu goes back to its first item.
    gui::SetControlValue(Control(kFavouriteMenuControl), 1);
    if (field == kHostBoxControl) {
        hostIsNonEmpty_ = HoldsNonBlank(Text(kHostBoxControl));
    }
    ClearListSelection();
    UpdateOKButton();
}

void HostListWindowController::SelectionChanged() {
    const QTreeWidget* list = HostList();
    selectionExists_ = (list && !list->selectedItems().empty()) || hostIsNonEmpty_;
    UpdateOKButton();
}

void HostListWindowController::ClearListSelection() {
    if (QTreeWidget* list = HostList()) {
        list->clearSelection();
    }
}

// Only a rough gate: Ok() checks the host again and can still refuse it.
void HostListWindowController::UpdateOKButton() {
    gui::SetControlEnabled(Control(kOKControl), hostIsNonEmpty_ || selectionExists_);
}

void HostListWindowController::HostListDidChange() {
    // Replacing hosts_ invalidates pointers from SelectedHost(), and the rows must be refilled in
    // the same order for their numbers to fit.
    hosts_ = CollectUploadHosts();
    QTreeWidget* list = HostList();
    if (!list) {
        return;
    }
    // New content leaves nothing selected.
    list->clear();
    for (const UploadHost& host : hosts_) {
        list->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(host.hostName)}));
    }
}

void HostListWindowController::UpdateDescription() {
    std::string names;
    for (const std::filesystem::path& path : paths_) {
        // Two files give "a.txt, b.txt"; the comma is added only once a name is there.
        names += names.empty() ? path.filename().string() : ", " + path.filename().string();
    }
    gui::SetControlText(
        Control(kDescriptionControl),
        gui::FormatString(gui::LocalizedString("Choose a computer to upload %@ to:"), {names}));
}

const UploadHost* HostListWindowController::SelectedHost() const {
    const QTreeWidget* list = HostList();
    const QList<QTreeWidgetItem*> selected =
        list ? list->selectedItems() : QList<QTreeWidgetItem*>();
    if (selected.empty()) {
        return nullptr;
    }
    // Only the first selected row counts, and a row outside hosts_ gives no host.
    const int row = list->indexOfTopLevelItem(selected.front());
    return row >= 0 && static_cast<std::size_t>(row) < hosts_.size() ? &hosts_[row] : nullptr;
}

void HostListWindowController::Ok() {
    const std::string typedHost = Text(kHostBoxControl);
    // With the box open, at least three typed characters beat a selected row. QString counts
    // UTF-16 units, not bytes. Typing "ab" leaves the row in charge; with no row selected, the
    // typed text is used even when the box is closed.
    const bool typedFirst = gui::GetControlValue(Control(kDisclosureControl)) != 0 &&
                            QString::fromStdString(typedHost).size() >= 3;
    const UploadHost* selected = typedFirst ? nullptr : SelectedHost();
    UploadHost target;
    if (selected) {
        target = *selected;
    } else {
        const std::string host = TrimWhitespace(typedHost);
        // This length is taken after trimming: " a " passes the test for three characters above
        // but ends here with one.
        if (QString::fromStdString(host).size() < 2) {
            return;
        }
        // The transfer server listens one above the sharing port typed here.
        if (!TypedPortInRange(host, 65534)) {
            RunFormattedAlert(
                AlertType::Note, "%s",
                gui::LocalizedString("The port must be a number from 1 to 65534.").c_str());
            return;
        }
        target.user = TrimWhitespace(Text(kUserBoxControl));
        // Not trimmed, unlike host and user, since blanks can belong to a password.
        target.password = Text(kPasswordControl);
        // Comes after the checks, so a refused host never enters the recent entries. The password
        // is not remembered.
        RememberConnectEntry(kLastConnectHostsKey, host);
        if (!target.user.empty()) {
            RememberConnectEntry(kLastConnectUsersKey, target.user);
        }
        target.address = UploadTargetOfTypedHost(host);
    }
    if (target.address.empty()) {
        return;
    }
    for (const std::optional<FileRef>& file : files_) {
        // A file that could not be referenced is refused as one that has gone.
        if (file) {
            CreateUpload(*file, target.address, target.user, target.password, target.rendezvous);
        }
    }
    // Has to come last: the controller lives as long as its window, so no member may be used
    // afterwards.
    GetWindow().Release();
}

}  // namespace

// The order here is the order of the rows; nothing is sorted or merged afterwards.
std::vector<UploadHost> CollectUploadHosts() {
    std::vector<UploadHost> hosts;
    AppendRendezvousHostEntries(hosts);
    AppendConnectedHostEntries(hosts);
    return hosts;
}

// Returns null when the nib gives no window; otherwise the controller is made and filled before
// the widget is handed back.
QWidget* ShowSendFileWindow(const std::vector<std::filesystem::path>& files) {
    gui::Window* window = LoadCocoaWindow(kNibName);
    if (!window) {
        return nullptr;
    }
    window->InstallStandardHandler();
    gui::MakeController<HostListWindowController>(*window, files).Open();
    return window->Widget();
}

std::optional<std::filesystem::path> ChooseFileToSend() {
    QFileDialog chooser(nullptr,
                        QString::fromStdString(gui::LocalizedString("Choose a file to send")));
    chooser.setFileMode(QFileDialog::ExistingFiles);
    chooser.setLabelText(QFileDialog::Accept,
                         QString::fromStdString(gui::LocalizedString("Choose")));
    chooser.setWindowModality(Qt::ApplicationModal);
    // exec() blocks until the dialog closes; cancelling gives no path, and ChooseFileAndSend()
    // then opens no window.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(chooser.selectedFiles().front().toStdString());
}

void ChooseFileAndSend() {
    if (const auto file = ChooseFileToSend()) {
        ShowSendFileWindow({*file});
    }
}

}  // namespace zl

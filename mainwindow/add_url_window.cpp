/*
 * Lets the user turn a list of mirrors into a new download or add it to an existing one. Opening a
 * window fills in the URL label and the popup of downloads, then hands the list to a controller
 * that keeps it while the window waits. OK acts on the popup's choice; OK, Cancel and the close
 * box each let the list go. The popup remembers downloads by UID, which is looked up again only
 * when OK is pressed.
 */
#include "mainwindow/add_url_window.h"

#include <QFontMetrics>
#include <QLabel>
#include <string>

#include "platform/gui/commands.h"
#include "platform/gui/controls.h"
#include "platform/gui/nib.h"
#include "platform/gui/window.h"
#include "platform/gui/window_controller.h"
#include "queue/add_urls.h"
#include "queue/download_element.h"

namespace zl {
namespace {

constexpr std::int32_t kURLControl = 1;
constexpr std::int32_t kTargetPopup = 2;
// The popup value that stands for a new download; OfferDownloads appends the existing downloads to
// the popup.
constexpr std::int32_t kNewDownloadItem = 1;
constexpr int kURLTextWidth = 400;

// The URLs as the window shows them: without any log-in they carry.
std::string ShownURLs(const MirrorList& mirrors) {
    std::string text;
    for (const Mirror& mirror : mirrors) {
        const auto plain = mirror.url.WithoutUserInfo();
        // When stripping leaves no valid URL, an empty text goes in rather than the original,
        // which would show the log-in.
        text += (text.empty() ? "" : "\n") + (plain ? plain->Text() : std::string());
    }
    return text;
}

void ShowURLs(QWidget* control, const MirrorList& mirrors) {
    auto* label = qobject_cast<QLabel*>(control);
    if (!label) {
        return;
    }
    QStringList lines;
    const QFontMetrics metrics(label->font());
    for (const QString& line : QString::fromStdString(ShownURLs(mirrors)).split('\n')) {
        // Each line is shortened by itself and in the middle, so both the host at its start and
        // the file name at its end stay readable.
        lines << metrics.elidedText(line, Qt::ElideMiddle, kURLTextWidth);
    }
    label->setText(lines.join('\n'));
}

// The downloads that may take the URL as a mirror: those not running, without an open editor.
void OfferDownloads(QWidget* popup) {
    std::vector<DownloadQueueElement*> elements;
    CollectItemsWithStatus(kCanTakeMirrors, nullptr, &elements);
    for (const DownloadQueueElement* element : elements) {
        if (!element->editing) {
            // The UID is the item's key, not the pointer, because the download may be gone by the
            // time the user presses OK.
            gui::AppendPopupItem(popup, element->name, element->uid);
        }
    }
}

void AddChosen(gui::Window& window, const MirrorList& mirrors) {
    QWidget* popup = window.GetControl(kTargetPopup);
    const std::int32_t chosen = gui::GetControlValue(popup);
    if (chosen == kNewDownloadItem) {
        AddURLsToQueue(mirrors, AddURLOptions{});
        MarkQueueDirty();
        return;
    }
    const auto uid = gui::GetPopupItemKey(popup, chosen);
    // An item without a key, or a download that has since been removed, adds nothing; the window
    // closes all the same.
    if (DownloadQueueElement* element = uid ? FindElement(*uid) : nullptr) {
        AddMirrorsToItem(mirrors, *element);
    }
}

// Holds the window's mirror list ('Zeph', 'url ') until OK, Cancel or the close box lets it go.
class AddURLController : public gui::WindowController {
  public:
    AddURLController(gui::Window& window, std::shared_ptr<const MirrorList> mirrors)
        : WindowController(window), mirrors_(std::move(mirrors)) {
        HandleCommands([this](FourCharCode command) { return Command(command); });
        // The standard handler then closes the window.
        HandleEvents({{gui::kEventClassWindow, gui::kEventWindowClose}},
                     [this](HandlerCall&, Event&) {
                         // The close box doesn't pass through Command, so the list is let go here
                         // as well.
                         mirrors_.reset();
                         return eventNotHandledErr;
                     });
    }

  private:
    OSStatus Command(FourCharCode command) {
        if (command != gui::kHICommandOK && command != gui::kHICommandCancel) {
            return eventNotHandledErr;
        }
        // The list is null once the window has been ended, so a further OK adds nothing.
        if (command == gui::kHICommandOK && mirrors_) {
            AddChosen(GetWindow(), *mirrors_);
        }
        // Release may take this controller with it, so the list goes first and no member is
        // touched afterwards.
        mirrors_.reset();
        GetWindow().Release();
        return noErr;
    }

    std::shared_ptr<const MirrorList> mirrors_;
};

}  // namespace

// The list must not be null: it is read here to fill the label before it moves into the
// controller.
gui::Window* OpenAddURLWindow(std::shared_ptr<const MirrorList> mirrors) {
    gui::Window* window = nullptr;
    {
        // The nib is needed only to make the window, so it goes at the end of this block.
        auto nib = gui::Nib::Open("addurl");
        if (!nib || nib->CreateWindow("addurl", window) != noErr || !window) {
            return nullptr;
        }
    }
    ShowURLs(window->GetControl(kURLControl), *mirrors);
    OfferDownloads(window->GetControl(kTargetPopup));
    window->InstallStandardHandler();
    gui::MakeController<AddURLController>(*window, std::move(mirrors));
    window->Select();
    return window;
}

void AddURLWindowService::ShowAddURLWindow(const Array& mirrors) {
    // The window takes its own list, built from the saved form, so the caller's array need not
    // outlive the call. Without the nib nothing opens.
    OpenAddURLWindow(std::make_shared<const MirrorList>(CopyMirrorListFromSaved(mirrors)));
}

}  // namespace zl

/*
 * Decides which small buttons a row of the main list shows, finds the one under the mouse and
 * carries it out. Drawing, hit test and tracking share the same slot arrays and box geometry, so
 * what is clicked matches what is seen. A press goes through TrackCellButton(), which stores
 * handlers for the control; a release inside leads to PerformButtonAction(), which classifies the
 * row afresh and branches by its kind. Actions either work on the record directly or select the
 * row and post a command that acts on the selection. The pressed look lives in the caller's
 * ButtonTracking, which must outlast the tracking.
 */
#include "mainwindow/main_list_buttons.h"

#include "core/command_ids.h"
#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "mainwindow/icon_ids.h"
#include "queue/add_urls.h"
#include "queue/column_layout.h"
#include "queue/download_element.h"
#include "queue/scheduler.h"
#include "sharing/received_file_store.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

// The widths belong together: the third slot starts at 2 * 18 = 36 and is 16 wide, which gives the
// group's 52. Changing one of them means changing the others.
constexpr qreal kGroupWidth = 52;
constexpr qreal kIconBoxWidth = 20;
constexpr qreal kIconSize = 16;
constexpr qreal kSlotPitch = 18;

bool IsRunning(ElementStatus status) {
    return status == ElementStatus::kStarting || status == ElementStatus::kDownloading;
}

ButtonSlots ElementButtons(const DownloadQueueElement& e, std::uint32_t container) {
    // Value-initialised, so each slot starts as kNone, the first enumerator.
    ButtonSlots buttons{};
    if (e.completeFile) {
        buttons[0] = CellButton::kReveal;
        // Resume needs some progress and an element neither running nor finished. One stopped
        // before any progress gets no button in this slot.
        buttons[1] = CellButton::kSend;
    } else if (e.progress > 0 && !IsRunning(e.status) && e.status != ElementStatus::kFinished) {
        buttons[0] = CellButton::kResume;
    }
    // The last slot holds stop or remove, never both. A stopped element under My Filters leaves it
    // empty.
    if (IsRunning(e.status)) {
        buttons[2] = CellButton::kStop;
    } else if (container != kMyFiltersContainer) {
        buttons[2] = CellButton::kRemove;
    }
    return buttons;
}

// Reveal is present in every state. The middle slot prefers resume to send: an upload stopped
// after some bytes shows resume even when it has a file alias.
ButtonSlots UploadButtons(const SharingRows::UploadRow& u) {
    ButtonSlots buttons{CellButton::kReveal, CellButton::kNone, CellButton::kRemove};
    const bool uploading = u.state == UploadState::kUploading;
    if (u.bytesTransferred > 0 && !uploading && u.state != UploadState::kFinished) {
        buttons[1] = CellButton::kResume;
    } else if (u.hasFileAlias) {
        buttons[1] = CellButton::kSend;
    }
    if (uploading) {
        buttons[2] = CellButton::kStop;
    }
    return buttons;
}

ButtonSlots ReceivedFileButtons(const ZLReceivedFile& f) {
    switch (f.Status()) {
        case ReceivedFileStatus::kComplete: {
            // A complete file without an alias offers neither reveal nor send, so just the remove
            // button is left.
            const CellButton reveal = f.Alias() ? CellButton::kReveal : CellButton::kNone;
            const CellButton send = f.Alias() ? CellButton::kSend : CellButton::kNone;
            return {reveal, send, CellButton::kRemove};
        }
        case ReceivedFileStatus::kReceiving:
            return {CellButton::kNone, CellButton::kNone, CellButton::kStop};
        default:
            return {CellButton::kNone, CellButton::kNone, CellButton::kRemove};
    }
}

// Vertically the box keeps the Mac's rounding: the odd pixel goes above.
QRectF FitBox(const QRectF& cell, qreal width) {
    // The result may be wider than the cell but is cut to 16 px in height; a cell wide enough
    // keeps its full width, and the buttons then start at its left edge.
    QRectF box = cell;
    if (cell.width() < width) {
        // A 30-px cell and a 52-px group give -22 / 2 = -11, so the box starts 11 px left of the
        // cell. setLeft() moves only that edge, which is why the width is set after it.
        box.setLeft(cell.left() + static_cast<int>(cell.width() - width) / 2);
        box.setWidth(width);
    }
    if (cell.height() > kIconSize) {
        // For a 19-px cell: 3 / 2 = 1, so the box ends 1 px above the bottom and leaves 2 px on
        // top.
        const int lift = static_cast<int>(cell.height() - kIconSize) / 2;
        box.setTop(cell.bottom() - lift - kIconSize);
        box.setHeight(kIconSize);
    }
    return box;
}

void Reveal(const std::filesystem::path& item) {
    RevealInFinder(item);
}

// The finished file; when it has gone, its folder, else the default download folder.
void RevealDownload(DownloadQueueElement& element) {
    // Elements with a host ID are left out: reveal does nothing for them.
    if (element.hostID != 0) {
        return;
    }
    if (const std::filesystem::path* file = ResolveItemAlias(element)) {
        Reveal(*file);
        return;
    }
    std::filesystem::path folder;
    // A destination that is missing or fails to resolve falls through to the default folder; if
    // that fails too, nothing is shown.
    if (element.destination && element.destination->Resolve(folder) == noErr) {
        Reveal(folder);
    } else if (GetDefaultDownloadFolder(folder)) {
        Reveal(folder);
    }
}

void RevealTransferFile(const std::optional<std::filesystem::path>& file) {
    std::filesystem::path incoming;
    if (file) {
        Reveal(*file);
    } else if (GetIncomingFolder(incoming, false)) {
        Reveal(incoming);
    }
}

// The command carries no row, so the selection tells it what to act on. Selecting has to come
// first.
void PostForRow(const MainListRow& row, FourCharCode command, const ButtonEnvironment& env) {
    env.selectOnly(row.item);
    env.postCommand(command);
}

void ElementAction(const MainListRow& row, CellButton button, const ButtonEnvironment& env) {
    DownloadQueueElement& element = *row.element;
    switch (button) {
        case CellButton::kReveal:
            RevealDownload(element);
            break;
        case CellButton::kResume:
            StartQueueItem(element);
            break;
        case CellButton::kSend:
            // Checked again at release, since the element may have changed since the button was
            // pressed.
            if (element.completeFile) {
                PostForRow(row, kSendSelectedFileCommand, env);
            }
            break;
        case CellButton::kStop:
            // Stopping only signals the cancel source; the element's status is not touched here.
            // Without a valid source the click has no effect.
            if (element.cancelSource && element.cancelSource->IsValid()) {
                element.cancelSource->Signal();
            }
            break;
        case CellButton::kRemove:
            PostForRow(row, kRemoveCommand, env);
            break;
        case CellButton::kFetch:
            // The download call takes no argument and works on the selection, so the row is
            // selected first.
            env.selectOnly(row.item);
            DownloadSelectedRemoteItems();
            break;
        case CellButton::kNone:
            break;
    }
}

// Uploads and received files: their file (else the incoming folder), send, and stop while
// running or remove.
struct TransferButtons {
    // Worked out when the button is released, not when it was pressed. `cancel` must be set
    // whenever `running` is true, as it is called unchecked; `resume` may be empty.
    std::optional<std::filesystem::path> file;
    bool running = false;
    std::function<void()> cancel;
    std::function<void()> resume;
};

void TransferAction(const MainListRow& row, CellButton button, const ButtonEnvironment& env,
                    const TransferButtons& transfer) {
    switch (button) {
        case CellButton::kReveal:
            RevealTransferFile(transfer.file);
            break;
        case CellButton::kResume:
            if (transfer.resume) {
                transfer.resume();
            }
            break;
        case CellButton::kSend:
            PostForRow(row, kSendSelectedFileCommand, env);
            break;
        case CellButton::kStop:
        case CellButton::kRemove:
            // The state at this moment, not the button's name, decides between cancelling and
            // posting the remove command.
            if (transfer.running) {
                transfer.cancel();
            } else {
                PostForRow(row, kRemoveCommand, env);
            }
            break;
        default:
            break;
    }
}

void UploadAction(const MainListRow& row, CellButton button, const ButtonEnvironment& env) {
    // The lambdas take a copy of the key and let the service find the upload by it, so they hold
    // no pointer into the row.
    const RowKey key = row.key;
    TransferAction(row, button, env,
                   {row.upload->file, row.upload->state == UploadState::kUploading,
                    [key] { Service<SharingRows>().CancelUpload(key); },
                    [key] { Service<SharingRows>().StartUpload(key); }});
}

void ReceivedFileAction(const MainListRow& row, CellButton button, const ButtonEnvironment& env) {
    // A shared pointer of its own, captured by the cancel lambda, keeps the file object alive for
    // as long as the lambda exists.
    const std::shared_ptr<ZLReceivedFile> file = row.receivedFile;
    TransferAction(row, button, env,
                   {ResolveReceivedFile(*file), file->Status() == ReceivedFileStatus::kReceiving,
                    [file] { CancelReceivedFile(file.get()); }, nullptr});
}

bool HasButtons(RowKind kind) {
    return kind == RowKind::kElement || kind == RowKind::kUpload || kind == RowKind::kReceivedFile;
}

}  // namespace

// Each case dereferences the pointer of its kind, so `row` must come from ClassifyRow() or be
// filled the same way. Other kinds get three empty slots.
ButtonSlots CellButtonsOf(const MainListRow& row, std::uint32_t container) {
    switch (row.kind) {
        case RowKind::kElement:
            return ElementButtons(*row.element, container);
        case RowKind::kUpload:
            return UploadButtons(*row.upload);
        case RowKind::kReceivedFile:
            return ReceivedFileButtons(*row.receivedFile);
        default:
            return {};
    }
}

CellButton IconButtonOf(const MainListRow& row) {
    return row.kind == RowKind::kElement && row.element->flags.Has(ElementFlag::kPeerAllowsFetch)
               ? CellButton::kFetch
               : CellButton::kNone;
}

bool IsInertButton(const MainListRow& row, CellButton button, std::uint32_t container) {
    if (button != CellButton::kRemove) {
        return false;
    }
    // row.element is null for uploads and received files, so the dialog check applies to downloads
    // alone.
    return container == kMyFiltersContainer || (row.element && row.element->editing);
}

FourCharCode ButtonIcon(CellButton button) {
    switch (button) {
        case CellButton::kReveal:
            return kRevealIcon;
        case CellButton::kResume:
            return kResumeIcon;
        case CellButton::kSend:
            return kUploadArrowIcon;
        case CellButton::kStop:
            return kCancelIcon;
        case CellButton::kRemove:
            return kSmallDeleteIcon;
        case CellButton::kFetch:
            return kSmallDownloadIcon;
        case CellButton::kNone:
            break;
    }
    // Reached for kNone: 0 means there is no icon to draw.
    return 0;
}

QRectF CellButtonsBox(const QRectF& cell) {
    return FitBox(cell, kGroupWidth);
}

QRectF IconButtonBox(const QRectF& cell) {
    return FitBox(cell, kIconBoxWidth);
}

QRectF ButtonSlotRect(const QRectF& box, int slot) {
    // Slot 1 of a box starting at x = 100 covers 118 to 134, leaving a 2-px gap after slot 0,
    // which ends at 116.
    return QRectF(box.left() + kSlotPitch * slot, box.top(), kIconSize, box.height());
}

int ButtonSlotAt(const ButtonSlots& buttons, const QRectF& box, const QRectF& mouse) {
    for (int slot = 0; slot < kButtonSlots; ++slot) {
        if (buttons[slot] == CellButton::kNone) {
            continue;
        }
        const QRectF rect = ButtonSlotRect(box, slot);
        // Both tests are needed: QRectF::intersects() is false for a rectangle without area, so a
        // bare point is caught by contains(). A mouse rectangle touching two buttons yields the
        // lower slot.
        if (rect.contains(mouse.topLeft()) || rect.intersects(mouse)) {
            return slot;
        }
    }
    return -1;
}

// Takes an item ID rather than a row, because the record behind it can vanish or change between
// press and release.
void PerformButtonAction(gui::ItemID item, CellButton button, const ButtonEnvironment& env) {
    const MainListRow row = ClassifyRow(item);
    switch (row.kind) {
        case RowKind::kElement:
            ElementAction(row, button, env);
            break;
        case RowKind::kUpload:
            UploadAction(row, button, env);
            break;
        case RowKind::kReceivedFile:
            ReceivedFileAction(row, button, env);
            break;
        default:
            break;  // gone while the button was held
    }
}

bool HitTestCellButton(gui::ItemID item, gui::PropertyID property, const QRect& cell,
                       const QRect& mouse, std::uint32_t container) {
    const MainListRow row = ClassifyRow(item);
    if (!HasButtons(row.kind)) {
        return false;
    }
    if (property == kCellButtonsColumn) {
        const ButtonSlots buttons = CellButtonsOf(row, container);
        const int slot = ButtonSlotAt(buttons, CellButtonsBox(cell), mouse);
        // Remove does not count as hit while the element is being edited; the other buttons of
        // that row still do.
        return slot >= 0 &&
               !(buttons[slot] == CellButton::kRemove && row.element && row.element->editing);
    }
    if (property == kIconButtonColumn) {
        // The single icon is put in slot 0 so that the same slot search serves both columns. For a
        // row without a fetch button the search gives -1, hence false.
        const ButtonSlots fetch{IconButtonOf(row), CellButton::kNone, CellButton::kNone};
        return ButtonSlotAt(fetch, IconButtonBox(cell), mouse) == 0;
    }
    // In the other columns any spot of such a row counts as a hit.
    return true;
}

gui::TrackResult TrackCellButton(gui::ItemID item, gui::PropertyID property, const QRect& cell,
                                 QPoint start, ButtonTracking& tracking,
                                 const ButtonEnvironment& env, gui::CellTracking& out) {
    const MainListRow row = ClassifyRow(item);
    // The icon column takes part for downloads only. For an upload the click there is answered as
    // a hit on the content, like one in an ordinary column.
    const bool buttonColumn = property == kCellButtonsColumn ||
                              (property == kIconButtonColumn && row.kind == RowKind::kElement);
    if (!HasButtons(row.kind) || !buttonColumn) {
        return gui::TrackResult::kContentHit;
    }
    const std::uint32_t container = env.currentContainer();
    const bool iconColumn = property == kIconButtonColumn;
    const ButtonSlots buttons =
        iconColumn ? ButtonSlots{IconButtonOf(row), CellButton::kNone, CellButton::kNone}
                   : CellButtonsOf(row, container);
    const QRectF box = iconColumn ? IconButtonBox(cell) : CellButtonsBox(cell);
    // The start point becomes a 1 x 1 rectangle, the form ButtonSlotAt() expects.
    const int slot = ButtonSlotAt(buttons, box, QRectF(start, QSizeF(1, 1)));
    // A click in a button column that misses the buttons, or meets an inert one, ends here instead
    // of counting as a click on the content.
    if (slot < 0 || IsInertButton(row, buttons[slot], container)) {
        return gui::TrackResult::kStopTracking;
    }
    // Slots 0 to 2 index the pressed flags directly; the icon button also sits in slot 0 and
    // therefore needs its own flag, 3.
    const int flag = iconColumn ? kIconButtonSlot : slot;
    const CellButton button = buttons[slot];
    // Names the row and clears old flags. The flag itself is set by pressedChanged as the mouse
    // moves in and out.
    tracking = ButtonTracking{item, {}};
    // toAlignedRect() rounds outwards, so the region covers the whole button even at fractional
    // positions.
    out.region = ButtonSlotRect(box, slot).toAlignedRect();
    // This handler and `ended` refer to the caller's tracking object, which must still exist when
    // the control calls them.
    out.pressedChanged = [&tracking, flag](bool inside) { tracking.pressed[flag] = inside; };
    // The item, button and environment are copied, since this runs after the function has
    // returned.
    out.releasedInside = [item, button, env] { PerformButtonAction(item, button, env); };
    // Back to no row, so no button is drawn pressed once the mouse is up, wherever it was
    // released.
    out.ended = [&tracking] { tracking = ButtonTracking{}; };
    return gui::TrackResult::kTrack;
}

}  // namespace zl

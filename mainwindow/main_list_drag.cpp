/*
 * Turns main list rows into drag payloads, takes in what is dropped on the list and gives the help
 * tag of a cell. Going out, a row is classified and adds its share to a payload that the dragged
 * rows build up together. Coming in, a payload with rows is a reorder of the queue, and its text
 * and URLs are then not looked at. Otherwise the text is queued first and the files go to the
 * send-file window after it. Downloads are passed around by UID and looked up again where they are
 * needed.
 */
#include "mainwindow/main_list_drag.h"

#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "core/main_list_changes.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "mainwindow/main_list_drawing.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/strings/localized_strings.h"
#include "queue/add_urls.h"
#include "queue/column_layout.h"
#include "queue/container_view.h"
#include "queue/download_element.h"
#include "queue/queue_operations.h"

namespace zl {
namespace {

constexpr std::size_t kShortestDroppedLine = 4;

// A download's URLs without any log-in, one a line.
std::string ShownURLs(const DownloadQueueElement& element) {
    std::string urls = CopyItemURLsWithoutCredentials(element);
    // Carriage returns become newlines, the same separator QueueListAddDragItem puts between two
    // rows.
    std::replace(urls.begin(), urls.end(), '\r', '\n');
    return urls;
}

std::string FileURL(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString().toStdString();
}

// Gives a download's or received file's path once it is complete. A download must also have hostID
// 0 and an alias that resolves. An upload's file is handed on whatever the upload's state, and may
// itself be empty.
std::optional<std::filesystem::path> DraggedFile(const MainListRow& row) {
    SharingRows& sharing = Service<SharingRows>();
    switch (row.kind) {
        case RowKind::kElement:
            if (row.element->hostID == 0 && row.element->completeFile) {
                if (const std::filesystem::path* file = ResolveItemAlias(*row.element)) {
                    return *file;
                }
            }
            return std::nullopt;
        case RowKind::kUpload:
            return row.upload->file;
        case RowKind::kReceivedFile:
            if (sharing.ReceivedRowStatus(row.key) == ReceivedFileStatus::kComplete) {
                if (const auto file = sharing.ReceivedRowFile(row.key)) {
                    return std::filesystem::path(*file);
                }
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Moves each dragged queued download to the target's place; the others stay.
void ReorderQueue(gui::ListControl& list, const std::vector<std::uint32_t>& dragged,
                  gui::ItemID target) {
    const DownloadQueueElement* onto = ElementFromRow(target);
    // Anything but a queued download as the target ends the drop with the queue unchanged.
    if (!onto || onto->status != ElementStatus::kQueued) {
        return;
    }
    bool moved = false;
    for (const std::uint32_t uid : dragged) {
        DownloadQueueElement* element = FindElement(uid);
        // A row is skipped if its download is gone, no longer queued or not in the list. Equal
        // positions cover a row dropped on itself. The target's position is read afresh for each
        // row, since an earlier move may have changed it.
        if (!element || element->status != ElementStatus::kQueued ||
            !list.HasItem(RowOf(*element)) || element->queuePosition == onto->queuePosition) {
            continue;
        }
        const auto lock = gDownloadElements.Lock();
        MoveItemToQueuePosition(*element, onto->queuePosition, true);
        moved = true;
    }
    // One post serves the whole drag, and none is made when every row was skipped.
    if (moved) {
        PostMainListChange(MainListChange::AllRowsChanged());
    }
}

// The text without the lines that only name the dropped files again (file managers offer their
// URLs as text too).
std::string TextBesidesFiles(const std::string& text, const std::vector<std::string>& urls) {
    std::set<std::string> files;
    for (const std::string& url : urls) {
        if (const auto file = LocalFileOfURL(url)) {
            files.insert(url);
            files.insert(file->string());
        }
    }
    std::string lines(text);
    // Text with newlines, carriage returns or both can then be split at one character. Kept lines
    // each end in a carriage return.
    std::replace(lines.begin(), lines.end(), '\n', '\r');
    std::string kept;
    for (const std::string_view line : SplitCString(lines, '\r')) {
        if (files.count(std::string(line)) == 0) {
            kept.append(line).push_back('\r');
        }
    }
    return kept;
}

void QueueDroppedText(gui::ListControl& list, const std::string& text) {
    AddURLTextLines(text, kShortestDroppedLine, [&list](std::uint32_t uid) {
        DownloadQueueElement* element = FindElement(uid);
        // Without a folder or mixed view the new download is queued but gets no row here.
        if (!element || !IsFolderOrMixedViewShown()) {
            return;
        }
        AddItemToShownFolders(*element);
        // A row the list already has is not announced a second time.
        if (!list.HasItem(RowOf(*element))) {
            PostMainListChange(MainListChange::RowsAdded(0, {RowOf(*element)}));
        }
    });
    MarkQueueDirty();
}

}  // namespace

std::string QueueListHelpTag(gui::ItemID item, gui::PropertyID property) {
    const MainListRow row = ClassifyRow(item);
    switch (row.kind) {
        case RowKind::kRendezvous:
            return row.rendezvous->connectedHost
                       ? std::string()
                       : LocalizedString(
                             "Click to connect to this computer. Option click to "
                             "force guest authentication");
        case RowKind::kElement:
            return property == kCellButtonsColumn
                       ? LocalizedString("Reveals this item in the Finder")
                       : ShownURLs(*row.element);
        case RowKind::kUpload:
            // The status in full, which a narrow column cuts short.
            return property == kStatusColumn ? StatusText(row) : std::string();
        default:
            return {};
    }
}

bool QueueListAddDragItem(gui::ItemID item, std::optional<std::uint32_t>& uid,
                          gui::DragPayload& extra) {
    const MainListRow row = ClassifyRow(item);
    if (row.kind == RowKind::kElement) {
        uid = row.element->uid;
        // The first download adds no newline and later ones put it in front, so rows "a" and "b"
        // give "a\nb" with none at the end.
        extra.text += (extra.text.empty() ? "" : "\n") + ShownURLs(*row.element);
    }
    if (const auto file = DraggedFile(row)) {
        extra.urls.push_back(FileURL(*file));
    }
    return true;
}

bool QueueListAcceptDrag(const gui::DragPayload& drag) {
    // URLs without a local file among them are refused unless text or rows come along.
    return !drag.text.empty() || !drag.rows.empty() ||
           std::any_of(drag.urls.begin(), drag.urls.end(),
                       [](const std::string& url) { return LocalFileOfURL(url).has_value(); });
}

bool QueueListReceiveDrag(gui::ListControl& list, const gui::DragPayload& drag,
                          gui::ItemID target) {
    // Rows come only from this process's main list: the drag started here.
    if (!drag.rows.empty()) {
        ReorderQueue(list, drag.rows, target);
        return true;
    }
    const std::vector<std::filesystem::path> files = LocalFilesOfURLs(drag.urls);
    if (!drag.text.empty()) {
        QueueDroppedText(list, TextBesidesFiles(drag.text, drag.urls));
    }
    PostMainListChange(MainListChange::CountChanged());
    if (!files.empty()) {
        Service<CocoaCommandWindows>().ShowSendFileWindow(files);
    }
    return true;
}

}  // namespace zl

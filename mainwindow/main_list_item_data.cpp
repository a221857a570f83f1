#include "mainwindow/main_list_item_data.h"

#include <QIcon>
#include <cmath>

#include "core/host_tables.h"
#include "core/toolbox_helpers.h"
#include "mainwindow/icon_ids.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/main_list_texts.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/localized_strings.h"
#include "queue/column_layout.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "sharing/received_files.h"

namespace zl {

bool gFavouriteRenameArmed = false;

namespace {

using gui::ItemData;
using gui::PropertyID;

void SetFileIcon(const std::shared_ptr<void>& handle, ItemData& data) {
    if (handle) {
        data.iconImage = *static_cast<const QIcon*>(handle.get());
    }
}

std::string DateOrEmpty(double date) {
    return date > 0.1 ? DateTimeText(date) : std::string();
}

std::string DateUnlessNaN(double date) {
    return std::isnan(date) ? std::string() : DateTimeText(date);
}

std::string GuestUnlessNamed(const std::string& user) {
    return user.empty() ? std::string("Guest") : user;
}

bool IsRunning(ElementStatus status) {
    return status == ElementStatus::kStarting || status == ElementStatus::kDownloading;
}

OSStatus ElementData(const DownloadQueueElement& e, PropertyID property, ItemData& data) {
    const bool downloading = e.status == ElementStatus::kDownloading;
    const bool finished = e.status == ElementStatus::kFinished;
    switch (property) {
        case kNameColumn:
            data.text = e.name;
            SetFileIcon(e.icon, data);
            return noErr;
        case kSizeColumn:
            if (e.fileSize != 0 && e.fileSize != -1) {
                data.text = ByteCountText(e.fileSize);
            } else {
                data.text =
                    e.progress == 0 ? LocalizedString("Unknown") : ByteCountText(e.progress);
            }
            return noErr;
        case kRateColumn:
            data.text = downloading ? FormatString("%.1f", {double{e.rate}})
                        : finished  ? FormatString("%.1f", {double{FinishedDownloadSpeed(
                                                               e.fileSize, e.progress, e.duration)}})
                                    : std::string();
            return noErr;
        case kEstimatedTimeColumn:
            data.text =
                downloading ? DownloadRemainingText(e.fileSize, e.progress, e.rate) : std::string();
            return noErr;
        case kConnectionCountColumn:
            data.text = IsRunning(e.status)               ? std::to_string(e.activeStreams)
                        : ContainsSensitiveURL(e.mirrors) ? std::string("1")
                                                          : std::to_string(e.connections);
            return noErr;
        case kElapsedTimeColumn: {
            auto seconds = static_cast<std::int64_t>(e.duration);
            if (IsRunning(e.status)) {
                seconds = static_cast<std::int64_t>(static_cast<double>(seconds) + e.runTime);
            }
            data.text = DurationText(seconds);
            return noErr;
        }
        case kPercentColumn:
            data.text = PercentText(finished, e.fileSize, e.progress);
            return noErr;
        case kStartDateColumn:
            data.text = DateOrEmpty(e.startDate);
            return noErr;
        case kEndDateColumn:
        case kReceivedDateColumn:
            data.text = DateOrEmpty(e.endDate);
            return noErr;
        case kDownloadCountColumn:
            data.text = std::to_string(e.downloadCount);
            return noErr;
        case kURLColumn:
            if (!e.mirrors.empty()) {
                data.text = e.mirrors.front().url.Text();
            }
            return noErr;
        case kPriorityColumn:
            data.icon = e.priority == kPriorityLow    ? kLowPriorityIcon
                        : e.priority == kPriorityHigh ? FourCC("PriH")
                                                      : FourCC("PriN");
            return noErr;
        default:
            return errDataBrowserPropertyNotSupported;
    }
}

std::string SpeedOrEmpty(double speed) {
    return speed >= 0 ? FormatString("%.1f", {speed}) : std::string();
}

OSStatus UploadData(const SharingRows::UploadRow& u, PropertyID property, ItemData& data) {
    switch (property) {
        case gui::kItemSelectableProperty:
            data.boolean = true;
            return noErr;
        case kNameColumn:
            data.text = u.fileName;
            SetFileIcon(u.icon, data);
            return noErr;
        case kSizeColumn:
            data.text = ByteCountText(u.fileSize);
            return noErr;
        case kRateColumn:
            data.text = SpeedOrEmpty(u.speed);
            return noErr;
        case kEstimatedTimeColumn:
            if (u.state == UploadState::kUploading) {
                data.text = TransferRemainingText(u.fileSize, u.bytesTransferred, u.speed);
            }
            return noErr;
        case kElapsedTimeColumn:
            data.text = DurationText(static_cast<std::int64_t>(u.elapsed));
            return noErr;
        case kStartDateColumn:
            data.text = DateUnlessNaN(u.startDate);
            return noErr;
        case kEndDateColumn:
        case kReceivedDateColumn:
            data.text = DateUnlessNaN(u.endDate);
            return noErr;
        case kUploadCountColumn:
            data.text = std::to_string(u.completionCount);
            return noErr;
        case kRemoteHostColumn:
            if (u.host) {
                data.text = *u.host;
            }
            return noErr;
        case kConnectedAsColumn:
            if (u.user) {
                data.text = *u.user;
            }
            return noErr;
        default:
            return errDataBrowserPropertyNotSupported;
    }
}

OSStatus ReceivedFileData(const ZLReceivedFile& f, PropertyID property, ItemData& data) {
    const bool complete = f.Status() == ReceivedFileStatus::kComplete;
    switch (property) {
        case kNameColumn:
            if (!f.Name().empty()) {
                data.text = f.Name();
            }
            SetFileIcon(f.Icon(), data);
            return noErr;
        case kSizeColumn:
            data.text = ByteCountText(f.FileSize());
            return noErr;
        case kRateColumn:
            data.text = SpeedOrEmpty(f.Speed());
            return noErr;
        case kEstimatedTimeColumn:
            if (f.Status() == ReceivedFileStatus::kReceiving) {
                data.text = TransferRemainingText(f.FileSize(), f.BytesTransferred(), f.Speed());
            }
            return noErr;
        case kRemoteHostColumn:
            data.text = CopyReceivedFileSender(f);
            return noErr;
        case kEndDateColumn:
        case kReceivedDateColumn:
            if (complete) {
                data.text = f.DateReceived() ? DateTimeText(*f.DateReceived()) : std::string();
            }
            return noErr;
        default:
            return errDataBrowserPropertyNotSupported;
    }
}

// Folders, filters, days and computers open to show what they hold.
OSStatus ContainerItemProperty(PropertyID property, ItemData& data) {
    if (property == gui::kItemSelectableProperty || property == gui::kItemIsContainerProperty) {
        data.boolean = true;
        return noErr;
    }
    return errDataBrowserPropertyNotSupported;
}

OSStatus NameWithIcon(std::string text, FourCharCode icon, PropertyID property, ItemData& data) {
    if (property != kNameColumn) {
        return ContainerItemProperty(property, data);
    }
    data.text = std::move(text);
    data.icon = icon;
    return noErr;
}

OSStatus HistoryDayData(const HistoryDay& day, PropertyID property, ItemData& data) {
    const std::string label = HistoryDayLabel(day.dayKey, CurrentAbsoluteTime());
    return NameWithIcon(
        FormatString("%@ (%d)", {label, static_cast<std::int64_t>(day.uids.size())}), kFolderIcon,
        property, data);
}

OSStatus HostData(const ConnectedHost& host, PropertyID property, ItemData& data) {
    if (property == kConnectedAsColumn) {
        data.text = GuestUnlessNamed(host.user);
        return noErr;
    }
    return NameWithIcon(ConnectedHostLabel(host), kRemoteHostIcon, property, data);
}

OSStatus RendezvousData(const RendezvousHost& entry, PropertyID property, ItemData& data) {
    const ConnectedHost* host = entry.connectedHost.get();
    if (property == kConnectedAsColumn) {
        if (host) {
            data.text = GuestUnlessNamed(host->user);
        }
        return noErr;
    }
    const std::string label =
        host ? FormatString("%@ @ %@", {entry.serviceName, host->hostName}) : entry.serviceName;
    return NameWithIcon(label, kRemoteHostIcon, property, data);
}

OSStatus FavouriteData(Favourite& favourite, PropertyID property, ItemData& data, bool setValue) {
    switch (property) {
        case gui::kItemEditableProperty:
            if (gFavouriteRenameArmed) {
                gFavouriteRenameArmed = false;
                data.boolean = true;
            }
            return noErr;
        case kAddressColumn:
            data.text = favourite.address;
            return noErr;
        case kServerStatusColumn:
            data.text = LocalizedString(favourite.connected ? "Connected" : "Not Connected");
            return noErr;
        case kServerIconColumn:
            data.icon = favourite.rendezvous ? kRendezvousIcon : kRemoteIcon;
            return noErr;
        case kServerNameColumn:
            if (setValue) {
                RenameFavourite(favourite, data.text.value_or(""));
            } else {
                data.text = favourite.name;
            }
            return noErr;
        case kUserNameColumn:
            // Favourites always carry a user; an empty one is the guest account.
            data.text = GuestUnlessNamed(favourite.user);
            return noErr;
        default:
            return errDataBrowserPropertyNotSupported;
    }
}

}  // namespace

OSStatus QueueListItemData(gui::ItemID item, gui::PropertyID property, gui::ItemData& data,
                           bool setValue) {
    if (item == gui::kNoItem) {
        return noErr;
    }
    const MainListRow row = ClassifyRow(item);
    if (setValue && row.kind != RowKind::kFavourite) {
        return errDataBrowserPropertyNotSupported;
    }
    switch (row.kind) {
        case RowKind::kElement:
            return ElementData(*row.element, property, data);
        case RowKind::kUpload:
            return UploadData(*row.upload, property, data);
        case RowKind::kReceivedFile:
            return ReceivedFileData(*row.receivedFile, property, data);
        case RowKind::kFolder:
            return NameWithIcon(row.folder->name, kFolderIcon, property, data);
        case RowKind::kFilter:
            return NameWithIcon(row.filter->name, kFolderIcon, property, data);
        case RowKind::kHistoryDay:
            return HistoryDayData(*row.day, property, data);
        case RowKind::kHost:
            return HostData(*row.host, property, data);
        case RowKind::kRendezvous:
            return RendezvousData(*row.rendezvous, property, data);
        case RowKind::kFavourite:
            return FavouriteData(*row.favourite, property, data, setValue);
        case RowKind::kNone:
            break;
    }
    return errDataBrowserPropertyNotSupported;
}

bool RenameFavourite(Favourite& favourite, std::string_view newName) {
    const std::string name(newName);
    const bool taken = gFavourites.With(
        [&](const FavouriteTable& table) { return table.find(name) != table.end(); });
    if (taken) {
        RunFormattedAlert(AlertType::Note, "%s",
                          LocalizedString("There is already a favourite with that name.").c_str());
        return false;
    }
    if (name.empty()) {
        RunFormattedAlert(
            AlertType::Note, "%s",
            LocalizedString("You cannot save a favourite with an empty name.").c_str());
        return false;
    }
    gFavourites.With([&](FavouriteTable& table) {
        // The node moves to its new key whole, so the record and its row keep their address.
        auto node = table.extract(favourite.name);
        if (node.empty()) {
            return;
        }
        node.key() = name;
        node.mapped().name = name;
        if (node.mapped().connected && node.mapped().host) {
            node.mapped().host->favouriteName = name;
        }
        table.insert(std::move(node));
    });
    return true;
}

std::shared_ptr<void> FileIconHandle(std::string_view fileName) {
    auto icon = std::make_shared<QIcon>();
    GetIconForExtension(fileName, *icon);
    return icon;
}

}  // namespace zl

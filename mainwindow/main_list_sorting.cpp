#include "mainwindow/main_list_sorting.h"

#include <cmath>
#include <limits>

#include "mainwindow/main_list_rows.h"
#include "mainwindow/main_list_texts.h"
#include "platform/gui/key_value.h"
#include "queue/column_layout.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

using gui::PropertyID;

bool TextBefore(std::string_view a, std::string_view b) {
    return gui::CompareCaseInsensitive(a, b) < 0;
}

std::string_view FirstURL(const DownloadQueueElement& e) {
    return e.mirrors.empty() ? std::string_view() : std::string_view(e.mirrors.front().url.Text());
}

float SpeedValue(const DownloadQueueElement& e) {
    if (e.status == ElementStatus::kDownloading) {
        return e.rate;
    }
    if (e.status == ElementStatus::kFinished) {
        return FinishedDownloadSpeed(e.fileSize, e.progress, e.duration);
    }
    return 0;
}

// Finished first, then by whole seconds left, then those without a known time.
std::int64_t RemainingRank(const DownloadQueueElement& e) {
    constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::max();
    if (e.status == ElementStatus::kFinished) {
        return -1;
    }
    if (e.status != ElementStatus::kDownloading || !(e.rate > 0.2f) || e.fileSize <= 0) {
        return kUnknown;
    }
    return static_cast<std::int64_t>(static_cast<float>(e.fileSize - e.progress) / e.rate);
}

// Stopped before running before finished; two running ones by their fraction.
bool PercentBefore(const DownloadQueueElement& a, const DownloadQueueElement& b) {
    auto rank = [](const DownloadQueueElement& e) {
        return e.status == ElementStatus::kDownloading ? 1
               : e.status == ElementStatus::kFinished  ? 2
                                                       : 0;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra == 1 && rb == 1) {
        if (a.fileSize <= 0 || b.fileSize <= 0) {
            return false;
        }
        auto fraction = [](const DownloadQueueElement& e) {
            return static_cast<float>(e.progress) * 100.0f / static_cast<float>(e.fileSize);
        };
        return fraction(a) < fraction(b);
    }
    // A stopped and a finished one are equal: only a running one stands between them.
    if ((ra == 0 && rb == 2) || (ra == 2 && rb == 0)) {
        return false;
    }
    return ra < rb;
}

int PriorityRank(std::int32_t priority) {
    return priority == kPriorityNormal ? 1 : priority == kPriorityHigh ? 2 : 0;
}

bool ElementsBefore(const DownloadQueueElement& a, const DownloadQueueElement& b,
                    PropertyID property) {
    switch (property) {
        case kNameColumn:
            return TextBefore(a.name, b.name);
        case kStatusColumn: {
            const auto sa = static_cast<std::uint32_t>(RawStatus(a.status));
            const auto sb = static_cast<std::uint32_t>(RawStatus(b.status));
            if (sa == sb && a.status == ElementStatus::kQueued) {
                return a.queuePosition < b.queuePosition;
            }
            return sa < sb;
        }
        case kSizeColumn:
            return a.fileSize < b.fileSize;
        case kRateColumn:
            return SpeedValue(a) < SpeedValue(b);
        case kEstimatedTimeColumn:
            return RemainingRank(a) < RemainingRank(b);
        case kConnectionCountColumn:
            return a.connections < b.connections;
        case kElapsedTimeColumn:
            return a.duration < b.duration;
        case kPercentColumn:
            return PercentBefore(a, b);
        case kStartDateColumn:
            return a.startDate < b.startDate;
        case kEndDateColumn:
        case kReceivedDateColumn:
            return a.endDate < b.endDate;
        case kDownloadCountColumn:
            return a.downloadCount < b.downloadCount;
        case kURLColumn:
            return TextBefore(FirstURL(a), FirstURL(b));
        case kPriorityColumn:
            return PriorityRank(a.priority) < PriorityRank(b.priority);
        default:
            return false;
    }
}

std::int64_t UploadRemaining(const SharingRows::UploadRow& u) {
    if (u.state == UploadState::kUploading && u.speed > 0.2) {
        return static_cast<std::int64_t>(static_cast<double>(u.fileSize - u.bytesTransferred) /
                                         (u.speed * 1024.0));
    }
    return u.state == UploadState::kFinished ? 0 : 1000000000;
}

float TransferFraction(std::int64_t done, std::int64_t size) {
    return static_cast<float>(done) / static_cast<float>(size);
}

bool UploadsBefore(const SharingRows::UploadRow& a, const SharingRows::UploadRow& b,
                   PropertyID property) {
    switch (property) {
        case kNameColumn:
            return TextBefore(a.fileName, b.fileName);
        case kStatusColumn:
            if (a.state == b.state && a.state == UploadState::kQueued) {
                return a.queuePosition < b.queuePosition;
            }
            if (a.state == b.state && a.state == UploadState::kUploading) {
                return TransferFraction(a.bytesTransferred, a.fileSize) <
                       TransferFraction(b.bytesTransferred, b.fileSize);
            }
            return static_cast<std::uint32_t>(a.state) < static_cast<std::uint32_t>(b.state);
        case kSizeColumn:
            return a.fileSize < b.fileSize;
        case kRateColumn:
            return a.speed < b.speed;
        case kEstimatedTimeColumn:
            return UploadRemaining(a) < UploadRemaining(b);
        case kElapsedTimeColumn:
            return a.elapsed < b.elapsed;
        case kStartDateColumn:
            return a.startDate < b.startDate;
        case kEndDateColumn:
        case kReceivedDateColumn:
            return a.endDate < b.endDate;
        case kUploadCountColumn:
            return a.completionCount < b.completionCount;
        case kRemoteHostColumn:
            return TextBefore(a.host.value_or(""), b.host.value_or(""));
        default:
            return false;
    }
}

bool ReceivedFilesBefore(const ZLReceivedFile& a, const ZLReceivedFile& b, PropertyID property) {
    const bool aComplete = a.Status() == ReceivedFileStatus::kComplete;
    const bool bComplete = b.Status() == ReceivedFileStatus::kComplete;
    switch (property) {
        case kNameColumn:
            return TextBefore(a.Name(), b.Name());
        case kStatusColumn:
            if (a.Status() == b.Status() && !aComplete) {
                return TransferFraction(a.BytesTransferred(), a.FileSize()) <
                       TransferFraction(b.BytesTransferred(), b.FileSize());
            }
            return static_cast<int>(a.Status()) < static_cast<int>(b.Status());
        case kSizeColumn:
            return a.FileSize() < b.FileSize();
        case kRateColumn:
            return a.Speed() < b.Speed();
        case kRemoteHostColumn:
            return TextBefore(CopyReceivedFileSender(a), CopyReceivedFileSender(b));
        case kEndDateColumn:
        case kReceivedDateColumn:
            if (aComplete && bComplete) {
                return a.DateReceived().value_or(0) < b.DateReceived().value_or(0);
            }
            return aComplete && !bComplete;
        default:
            return false;
    }
}

bool FavouritesBefore(const Favourite& a, const Favourite& b, PropertyID property) {
    switch (property) {
        case kAddressColumn:
            return TextBefore(a.address, b.address);
        case kServerStatusColumn:
            return !a.connected && b.connected;
        case kServerIconColumn:
            return !a.rendezvous && b.rendezvous;
        case kServerNameColumn:
            return TextBefore(a.name, b.name);
        case kUserNameColumn:
            return TextBefore(a.user, b.user);
        default:
            return false;
    }
}

}  // namespace

bool QueueListCompareItems(gui::ItemID itemA, gui::ItemID itemB, gui::PropertyID property) {
    const MainListRow a = ClassifyRow(itemA);
    const MainListRow b = ClassifyRow(itemB);
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case RowKind::kElement:
            return ElementsBefore(*a.element, *b.element, property);
        case RowKind::kUpload:
            return UploadsBefore(*a.upload, *b.upload, property);
        case RowKind::kReceivedFile:
            return ReceivedFilesBefore(*a.receivedFile, *b.receivedFile, property);
        case RowKind::kHistoryDay:
            // Newer days first in increasing order.
            return a.day->dayKey >= b.day->dayKey;
        case RowKind::kFolder:
            return TextBefore(a.folder->name, b.folder->name);
        case RowKind::kFilter:
            return TextBefore(a.filter->name, b.filter->name);
        case RowKind::kRendezvous:
            return TextBefore(a.rendezvous->serviceName, b.rendezvous->serviceName);
        case RowKind::kHost:
            return TextBefore(ConnectedHostLabel(*a.host), ConnectedHostLabel(*b.host));
        case RowKind::kFavourite:
            return FavouritesBefore(*a.favourite, *b.favourite, property);
        case RowKind::kNone:
            break;
    }
    return false;
}

}  // namespace zl

/*
 * Decides what each column of the main list shows for a row and how two rows order when the list
 * is sorted on it. Small functions, grouped by row kind, either fill an ItemData from one record
 * or compare two records. The constexpr table kColumns ties them to a property ID, next to the
 * header settings and chooser box of the column. FindColumnSpec and MainListColumns hand out that
 * table itself, so a new column needs an entry there and, where no existing rule fits, a function
 * above it. A show function may leave data.text unset, which is not the same as setting an empty
 * text.
 */
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "core/command_ids.h"
#include "core/host_tables.h"
#include "core/toolbox_helpers.h"
#include "mainwindow/icon_ids.h"
#include "mainwindow/main_list_columns.h"
#include "mainwindow/main_list_drawing.h"
#include "mainwindow/main_list_item_data.h"
#include "mainwindow/main_list_texts.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/key_value.h"
#include "platform/gui/localized_strings.h"
#include "queue/download_element.h"
#include "queue/filters.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "sharing/received_files.h"

namespace zl {
namespace {

using gui::CellKind;
using gui::ItemData;
using Element = DownloadQueueElement;
using Upload = SharingRows::UploadRow;
using Received = ZLReceivedFile;

// Short names so that the OR-ed flags of a table entry fit on one line. An entry that leaves its
// flags out, as the two button columns do, keeps the 0 from ColumnSpec and has none of them.
constexpr std::uint32_t kE = gui::kColumnEditable;
constexpr std::uint32_t kSel = gui::kColumnSelection;
constexpr std::uint32_t kM = gui::kColumnMovable;
constexpr std::uint32_t kS = gui::kColumnSortable;
constexpr std::uint32_t kT = gui::kColumnTypeSelect;
constexpr gui::HAlign kL = gui::HAlign::kLeft;
constexpr gui::HAlign kC = gui::HAlign::kCenter;

// Rules made of one value of the record: a field, an accessor or a function of it.
template <auto value, auto format, typename Record>
void Show(const Record& record, ItemData& data) {
    // Through std::invoke one template serves a data member (&Upload::speed), a member function
    // (&Received::Speed) and a free function (CopyReceivedFileSender). Both the value and its
    // format are template arguments, so each use is an ordinary function whose address fits the
    // table's CellShow pointer.
    data.text = format(std::invoke(value, record));
}

// Ascending order by one value of the record. The comparison is strict: two rows with the same
// value are before each other in neither direction, which is how the table says "equal".
template <auto value, typename Record>
bool By(const Record& a, const Record& b) {
    return std::invoke(value, a) < std::invoke(value, b);
}

// Case-insensitive, strictly before.
template <auto text, typename Record>
bool ByText(const Record& a, const Record& b) {
    // A function that returns its string by value, such as UploadHost, may be used here: the
    // temporary lives until the whole comparison has been evaluated.
    return gui::CompareCaseInsensitive(std::invoke(text, a), std::invoke(text, b)) < 0;
}

// For downloads a date of 0 means there is none yet, hence the small threshold instead of a test
// for equality. NaN fails the comparison too and also gives an empty text.
std::string DateOrEmpty(double date) {
    return date > 0.1 ? DateTimeText(date) : std::string();
}

// Upload rows mark a missing date with NaN, not with 0. A 0 is therefore formatted as a real date
// here, so this function and DateOrEmpty can't stand in for each other.
std::string DateUnlessNaN(double date) {
    return std::isnan(date) ? std::string() : DateTimeText(date);
}

// A negative speed stands for no figure and gives an empty text, while 0 is a real speed and shows
// as "0.0".
std::string SpeedOrEmpty(double speed) {
    return speed >= 0 ? FormatString("%.1f", {speed}) : std::string();
}

// Wraps std::to_string because that name is overloaded, and an overloaded name can't be deduced as
// the auto format argument of Show.
std::string Decimal(std::int32_t value) {
    return std::to_string(value);
}

// Shared by computers, rendezvous entries and favourites, so that an empty user reads the same in
// all three. Upload rows don't pass through it and show their user as it is.
std::string GuestUnlessNamed(const std::string& user) {
    return user.empty() ? std::string("Guest") : user;
}

// Both numbers become floats before the division, since dividing the integers would give 0 for
// every unfinished transfer: 50 of 200 bytes gives 0.25, not 0. Used for ordering, so the rounding
// of large byte counts to float precision matters little.
float TransferFraction(std::int64_t done, std::int64_t size) {
    return static_cast<float>(done) / static_cast<float>(size);
}

// Downloads.

bool IsRunning(ElementStatus status) {
    // A starting download counts as running here, while the rate and remaining-time rules ask for
    // kDownloading alone. Such a row thus shows its active streams but no rate and no time left.
    return status == ElementStatus::kStarting || status == ElementStatus::kDownloading;
}

void ShowElementName(const Element& e, ItemData& data) {
    data.text = std::string(ShownName(e));
    // A peer's item that came without a name shows no icon.
    if (e.hostID == 0 || !data.text->empty()) {
        // The icon follows the text just stored, so the name and its icon can't disagree. An item
        // with hostID 0 gets an icon even when its name is empty.
        data.iconImage = FileIconOfName(*data.text);
    }
}

// Sorts by the number of the status; queued downloads among themselves keep the order in which the
// queue holds them.
bool ElementStatusBefore(const Element& a, const Element& b) {
    // The numbers are compared unsigned: a raw status of -1 would become 4294967295 and sort last.
    const auto sa = static_cast<std::uint32_t>(RawStatus(a.status));
    const auto sb = static_cast<std::uint32_t>(RawStatus(b.status));
    // Two queued downloads have the same number, so without this step they would all be equal.
    // With it, queue position 3 comes before position 7. Other pairs with equal numbers reach the
    // last line, which gives false both ways.
    if (sa == sb && a.status == ElementStatus::kQueued) {
        return a.queuePosition < b.queuePosition;
    }
    return sa < sb;
}

// A size of 0 or -1 means the size isn't known. The bytes received so far then stand in for it:
// with fileSize -1 and progress 2048 the cell shows the text for 2048 bytes. "Unknown" appears
// only while nothing has arrived.
void ShowElementSize(const Element& e, ItemData& data) {
    if (e.fileSize != 0 && e.fileSize != -1) {
        data.text = ByteCountText(e.fileSize);
    } else {
        data.text = e.progress == 0 ? LocalizedString("Unknown") : ByteCountText(e.progress);
    }
}

// Shows the current rate while downloading and a figure worked out from size, progress and
// duration once finished. ElementSpeed takes the same branches to sort the column; change both
// together, or the order no longer matches the figures.
void ShowElementRate(const Element& e, ItemData& data) {
    if (e.status == ElementStatus::kDownloading) {
        data.text = FormatString("%.1f", {double{e.rate}});
    } else if (e.status == ElementStatus::kFinished) {
        data.text = FormatString(
            "%.1f", {double{FinishedDownloadSpeed(e.fileSize, e.progress, e.duration)}});
    } else {
        // Sets an empty text on purpose. ShowUploadRemaining, by contrast, leaves data.text unset
        // for rows that have nothing to show.
        data.text = std::string();
    }
}

// Numeric twin of ShowElementRate. A row whose rate cell is empty counts as 0 here, so it goes to
// the slow end together with downloads that are stalled at 0.
float ElementSpeed(const Element& e) {
    if (e.status == ElementStatus::kDownloading) {
        return e.rate;
    }
    if (e.status == ElementStatus::kFinished) {
        return FinishedDownloadSpeed(e.fileSize, e.progress, e.duration);
    }
    return 0;
}

// The text depends on the current rate, which says something only while bytes are arriving, so any
// other status gets an empty text.
void ShowElementRemaining(const Element& e, ItemData& data) {
    data.text = e.status == ElementStatus::kDownloading
                    ? DownloadRemainingText(e.fileSize, e.progress, e.rate)
                    : std::string();
}

// Finished first, then by whole seconds left, then those without a known time.
std::int64_t ElementRemainingRank(const Element& e) {
    // The largest value there is, so a download without a known time sorts behind every computed
    // one, and all such downloads are equal.
    constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::max();
    if (e.status == ElementStatus::kFinished) {
        // Below 0, because a download that has just received its last byte but isn't marked
        // finished yet computes to 0 and must still come after the finished ones.
        return -1;
    }
    // Very low rates are treated as unknown, since dividing by them gives huge or infinite results
    // that don't fit the integer. Writing the test as !(rate > 0.2f) also catches a NaN rate,
    // which a plain rate <= 0.2f would let through.
    if (e.status != ElementStatus::kDownloading || !(e.rate > 0.2f) || e.fileSize <= 0) {
        return kUnknown;
    }
    // The number serves only to rank rows; the visible text comes from DownloadRemainingText. With
    // 600000 bytes left at rate 50 it is 12000, which goes before 300000 bytes left at rate 20
    // with 15000.
    return static_cast<std::int64_t>(static_cast<float>(e.fileSize - e.progress) / e.rate);
}

void ShowElementConnections(const Element& e, ItemData& data) {
    // A running download shows the streams it really has open, any other the number it is set to
    // use: one set to 8 with 3 streams active shows 3 while it runs and 8 after it stops. Mirrors
    // for which ContainsSensitiveURL holds show 1 instead of the setting.
    data.text = IsRunning(e.status)               ? std::to_string(e.activeStreams)
                : ContainsSensitiveURL(e.mirrors) ? std::string("1")
                                                  : std::to_string(e.connections);
}

void ShowElementElapsed(const Element& e, ItemData& data) {
    auto seconds = static_cast<std::int64_t>(e.duration);
    if (IsRunning(e.status)) {
        // While the download runs, runTime comes on top of the stored duration: 90 seconds stored
        // and a runTime of 30.5 make 120.5, cut to 120. In other states runTime is left out and
        // duration alone is the total.
        seconds = static_cast<std::int64_t>(static_cast<double>(seconds) + e.runTime);
    }
    data.text = DurationText(seconds);
}

void ShowElementPercent(const Element& e, ItemData& data) {
    data.text = PercentText(e.status == ElementStatus::kFinished, e.fileSize, e.progress);
}

// Stopped before running before finished; two running ones by their fraction. A stopped and a
// finished one are equal: only a running one stands between them.
bool ElementPercentBefore(const Element& a, const Element& b) {
    // A starting download falls under 0 with the stopped ones, since only kDownloading has the
    // middle rank.
    auto rank = [](const Element& e) {
        return e.status == ElementStatus::kDownloading ? 1
               : e.status == ElementStatus::kFinished  ? 2
                                                       : 0;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra == 1 && rb == 1) {
        if (a.fileSize <= 0 || b.fileSize <= 0) {
            return false;
        }
        auto fraction = [](const Element& e) {
            // The cast to float comes before the multiplication, so a large progress can't
            // overflow an integer. 50 of 200 bytes gives 25 and goes before 90 of 300 with 30. The
            // factor 100 has no influence on the order.
            return static_cast<float>(e.progress) * 100.0f / static_cast<float>(e.fileSize);
        };
        return fraction(a) < fraction(b);
    }
    if ((ra == 0 && rb == 2) || (ra == 2 && rb == 0)) {
        return false;
    }
    return ra < rb;
}

std::string_view FirstURL(const Element& e) {
    // The result is a view into the element's own mirror list, not a copy, and must not be kept
    // beyond a change to that list. ByText uses it at once. A download without mirrors compares as
    // an empty text.
    return e.mirrors.empty() ? std::string_view() : std::string_view(e.mirrors.front().url.Text());
}

// Just the first mirror is shown, the same one FirstURL sorts by. Without mirrors data.text stays
// unset.
void ShowElementURL(const Element& e, ItemData& data) {
    if (!e.mirrors.empty()) {
        data.text = e.mirrors.front().url.Text();
    }
}

void ShowElementPriority(const Element& e, ItemData& data) {
    data.icon = e.priority == kPriorityLow    ? kLowPriorityIcon
                : e.priority == kPriorityHigh ? kHighPriorityIcon
                                              : kNormalPriorityIcon;
}

// Low (and unknown values) before normal before high.
int ElementPriorityRank(const Element& e) {
    // Ranks of its own keep the order independent of the numeric values of the priority constants.
    return e.priority == kPriorityNormal ? 1 : e.priority == kPriorityHigh ? 2 : 0;
}

// Uploads.

void ShowUploadName(const Upload& u, ItemData& data) {
    data.text = u.fileName;
    data.iconImage = FileIconOfName(u.fileName);
}

// Sorts by the number of the state, with a finer order inside two of the states: queued uploads by
// queue position, running ones by how far they have come. Two uploads that share another state are
// equal.
bool UploadStatusBefore(const Upload& a, const Upload& b) {
    if (a.state == b.state && a.state == UploadState::kQueued) {
        return a.queuePosition < b.queuePosition;
    }
    if (a.state == b.state && a.state == UploadState::kUploading) {
        // Compares the part done, not the bytes: 30 of 100 (0.3) goes before 150 of 300 (0.5).
        // ReceivedStatusBefore uses the same fraction.
        return TransferFraction(a.bytesTransferred, a.fileSize) <
               TransferFraction(b.bytesTransferred, b.fileSize);
    }
    return static_cast<std::uint32_t>(a.state) < static_cast<std::uint32_t>(b.state);
}

void ShowUploadRemaining(const Upload& u, ItemData& data) {
    if (u.state == UploadState::kUploading) {
        data.text = TransferRemainingText(u.fileSize, u.bytesTransferred, u.speed);
    }
}

// Sort key for the remaining time of an upload: finished rows first, then running ones by whole
// seconds, then those without a usable speed. An upload with less than one second left is cut to 0
// and so equals a finished one.
std::int64_t UploadRemaining(const Upload& u) {
    if (u.state == UploadState::kUploading && u.speed > 0.2) {
        // The speed is in KB per second and the sizes are in bytes, hence the factor 1024. With
        // 1048576 bytes left at 64 KB/s this is 1048576 / 65536 = 16 seconds.
        return static_cast<std::int64_t>(static_cast<double>(u.fileSize - u.bytesTransferred) /
                                         (u.speed * 1024.0));
    }
    // 1000000000 seconds, more than 31 years, stands for "no known time" and keeps these rows
    // behind every running upload that has less than that left.
    return u.state == UploadState::kFinished ? 0 : 1000000000;
}

void ShowUploadElapsed(const Upload& u, ItemData& data) {
    data.text = DurationText(static_cast<std::int64_t>(u.elapsed));
}

// An upload without a host leaves data.text unset; UploadHost turns the same case into an empty
// string, because sorting needs a value to compare.
void ShowUploadHost(const Upload& u, ItemData& data) {
    if (u.host) {
        data.text = *u.host;
    }
}

std::string UploadHost(const Upload& u) {
    return u.host.value_or("");
}

// The table gives uploads no order rule for this column, so sorting on it treats all of them as
// equal.
void ShowUploadUser(const Upload& u, ItemData& data) {
    if (u.user) {
        data.text = *u.user;
    }
}

// Received files.

bool IsComplete(const Received& f) {
    return f.Status() == ReceivedFileStatus::kComplete;
}

// An empty name leaves the text unset, but the icon is set in either case.
void ShowReceivedName(const Received& f, ItemData& data) {
    if (!f.Name().empty()) {
        data.text = f.Name();
    }
    data.iconImage = FileIconOfName(f.Name());
}

bool ReceivedStatusBefore(const Received& a, const Received& b) {
    // Complete files have nothing left to compare and are equal to each other. Any other shared
    // status is refined by the part received, not just kReceiving; uploads do this for kUploading
    // alone.
    if (a.Status() == b.Status() && !IsComplete(a)) {
        return TransferFraction(a.BytesTransferred(), a.FileSize()) <
               TransferFraction(b.BytesTransferred(), b.FileSize());
    }
    return static_cast<int>(a.Status()) < static_cast<int>(b.Status());
}

// There is no order rule for received files in the estimated-time column, so this text has no
// influence on sorting.
void ShowReceivedRemaining(const Received& f, ItemData& data) {
    if (f.Status() == ReceivedFileStatus::kReceiving) {
        data.text = TransferRemainingText(f.FileSize(), f.BytesTransferred(), f.Speed());
    }
}

void ShowReceivedDate(const Received& f, ItemData& data) {
    if (IsComplete(f)) {
        // A complete file without a date gets an empty text, while one that isn't complete leaves
        // the text unset.
        data.text = f.DateReceived() ? DateTimeText(*f.DateReceived()) : std::string();
    }
}

// Complete ones by their date, before the others, which are equal.
bool ReceivedDateBefore(const Received& a, const Received& b) {
    if (IsComplete(a) && IsComplete(b)) {
        // A missing date counts as 0, so among complete files with later dates it comes first.
        return a.DateReceived().value_or(0) < b.DateReceived().value_or(0);
    }
    return IsComplete(a) && !IsComplete(b);
}

// Folders, filters, days and computers.

void ShowFolderName(const QueueFolder& folder, ItemData& data) {
    data.text = folder.name;
    data.icon = kFolderIcon;
}

void ShowFilterName(const DownloadFilter& filter, ItemData& data) {
    data.text = filter.name;
    data.icon = kFolderIcon;
}

void ShowHistoryDayName(const HistoryDay& day, ItemData& data) {
    // The label is worked out against the current time on each call, so the same day may read
    // differently later. It must not be stored with the day.
    const std::string label = HistoryDayLabel(day.dayKey, CurrentAbsoluteTime());
    // The number in brackets is how many uids the day holds: a label L with three of them gives "L
    // (3)".
    data.text = FormatString("%@ (%d)", {label, static_cast<std::int64_t>(day.uids.size())});
    data.icon = kFolderIcon;
}

void ShowHostName(const ConnectedHost& host, ItemData& data) {
    data.text = ConnectedHostLabel(host);
    data.icon = kRemoteHostIcon;
}

void ShowHostUser(const ConnectedHost& host, ItemData& data) {
    data.text = GuestUnlessNamed(host.user);
}

void ShowRendezvousName(const RendezvousHost& entry, ItemData& data) {
    // A raw pointer for this call alone; the entry keeps its hold on the host. It may be null, and
    // then the service name stands by itself. With service "Attic" on host "studio" the text is
    // "Attic @ studio".
    const ConnectedHost* host = entry.connectedHost.get();
    data.text =
        host ? FormatString("%@ @ %@", {entry.serviceName, host->hostName}) : entry.serviceName;
    data.icon = kRemoteHostIcon;
}

void ShowRendezvousUser(const RendezvousHost& entry, ItemData& data) {
    // Without a connected host the cell stays unset. "Guest" would claim a connection that isn't
    // there.
    if (entry.connectedHost) {
        data.text = GuestUnlessNamed(entry.connectedHost->user);
    }
}

// Favourites.

void ShowFavouriteStatus(const Favourite& favourite, ItemData& data) {
    data.text = LocalizedString(favourite.connected ? "Connected" : "Not Connected");
}

void ShowFavouriteIcon(const Favourite& favourite, ItemData& data) {
    data.icon = favourite.rendezvous ? kRendezvousIcon : kRemoteIcon;
}

// Favourites always carry a user; an empty one is the guest account.
void ShowFavouriteUser(const Favourite& favourite, ItemData& data) {
    data.text = GuestUnlessNamed(favourite.user);
}

// Orders by a bool member, false before true: disconnected favourites before connected ones, plain
// remote ones before rendezvous ones. Two favourites with the same value are equal.
template <auto flag>
bool UnsetFirst(const Favourite& a, const Favourite& b) {
    return !(a.*flag) && b.*flag;
}

// The end date, and for a received file the date it came.
constexpr ColumnSpec EndDateColumn(gui::PropertyID property, const char* title, ColumnChoice choice,
                                   SavedColumn saved) {
    // Two table entries are built here, the end date and the received date. They share widths,
    // flags and all cell rules and differ in ID, title, chooser box and what a saved layout
    // restores. Being constexpr, the function can be used inside the constexpr table.
    return {
        .property = property,
        .title = title,
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 200,
        .saved = saved,
        .choice = choice,
        .element = {Show<&Element::endDate, DateOrEmpty>, By<&Element::endDate>},
        .upload = {Show<&Upload::endDate, DateUnlessNaN>, By<&Upload::endDate>},
        .receivedFile = {ShowReceivedDate, ReceivedDateBefore},
    };
}

// The name columns, the chooser's columns in the order it appends them, then the fixed ones and
// those of My Servers.
constexpr std::array kColumns = {
    ColumnSpec{
        .property = kNameColumn,
        .title = "Name",
        .kind = CellKind::kIconAndText,
        .flags = kE | kSel | kM | kS | kT,
        .minimumWidth = 60,
        .maximumWidth = 400,
        .element = {ShowElementName, ByText<ShownName>},
        .upload = {ShowUploadName, ByText<&Upload::fileName>},
        .receivedFile = {ShowReceivedName, ByText<&Received::Name>},
        .folder = ShowFolderName,
        .filter = ShowFilterName,
        .historyDay = ShowHistoryDayName,
        .host = ShowHostName,
        .rendezvous = ShowRendezvousName,
    },
    ColumnSpec{
        // Only because a stored layout may name it: it shows nothing.
        .property = kCustomNameColumn,
        .title = "Name",
        .kind = CellKind::kCustom,
        .flags = kE | kSel | kM | kS,
        .minimumWidth = 60,
        .maximumWidth = 400,
    },
    ColumnSpec{
        .property = kServerNameColumn,
        .title = "Name",
        .flags = kE | kSel | kM | kS | kT,
        .minimumWidth = 60,
        .maximumWidth = 400,
        .favourite = {Show<&Favourite::name, std::identity{}>, ByText<&Favourite::name>},
    },
    ColumnSpec{
        .property = kStatusColumn,
        .title = "Status",
        .kind = CellKind::kCustom,
        .flags = kSel | kM | kS,
        .minimumWidth = 40,
        .maximumWidth = 250,
        .justification = kC,
        .choice = {4, kShowStatusColumnCommand},
        .paint = PaintStatusCell,
        .element = {nullptr, ElementStatusBefore},
        .upload = {nullptr, UploadStatusBefore},
        .receivedFile = {nullptr, ReceivedStatusBefore},
    },
    ColumnSpec{
        .property = kEstimatedTimeColumn,
        .title = "Est. Time",
        .flags = kSel | kM | kS,
        .minimumWidth = 60,
        .maximumWidth = 200,
        .justification = kC,
        .choice = {5, kShowEstimatedTimeColumnCommand},
        .element = {ShowElementRemaining, By<ElementRemainingRank>},
        .upload = {ShowUploadRemaining, By<UploadRemaining>},
        .receivedFile = {ShowReceivedRemaining},
    },
    ColumnSpec{
        .property = kRateColumn,
        .title = "KB/s",
        .flags = kSel | kM | kS,
        .minimumWidth = 40,
        .maximumWidth = 150,
        .justification = kC,
        .choice = {6, kShowRateColumnCommand},
        .element = {ShowElementRate, By<ElementSpeed>},
        .upload = {Show<&Upload::speed, SpeedOrEmpty>, By<&Upload::speed>},
        .receivedFile = {Show<&Received::Speed, SpeedOrEmpty>, By<&Received::Speed>},
    },
    ColumnSpec{
        .property = kURLColumn,
        .title = "URL",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 800,
        .choice = {14, kShowURLColumnCommand},
        .element = {ShowElementURL, ByText<FirstURL>},
    },
    ColumnSpec{
        .property = kSizeColumn,
        .title = "Size",
        .flags = kSel | kM | kS,
        .minimumWidth = 40,
        .maximumWidth = 200,
        .justification = kC,
        .choice = {7, kShowSizeColumnCommand},
        .element = {ShowElementSize, By<&Element::fileSize>},
        .upload = {Show<&Upload::fileSize, ByteCountText>, By<&Upload::fileSize>},
        .receivedFile = {Show<&Received::FileSize, ByteCountText>, By<&Received::FileSize>},
    },
    ColumnSpec{
        .property = kConnectionCountColumn,
        .title = "N.O.C",
        .flags = kSel | kM | kS,
        .minimumWidth = 40,
        .maximumWidth = 120,
        .titleOffset = -8,
        .justification = kC,
        .choice = {8, kShowConnectionCountColumnCommand},
        // The setting, also while the download runs.
        .element = {ShowElementConnections, By<&Element::connections>},
    },
    ColumnSpec{
        .property = kElapsedTimeColumn,
        .title = "Elapsed Time",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 200,
        .justification = kC,
        .choice = {9, kShowElapsedTimeColumnCommand},
        .element = {ShowElementElapsed, By<&Element::duration>},
        .upload = {ShowUploadElapsed, By<&Upload::elapsed>},
    },
    ColumnSpec{
        .property = kPercentColumn,
        .title = "%",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 105,
        .titleOffset = -4,
        .justification = kC,
        .choice = {10, kShowPercentColumnCommand, 60},
        .element = {ShowElementPercent, ElementPercentBefore},
    },
    ColumnSpec{
        .property = kStartDateColumn,
        .title = "Start Date",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 200,
        .choice = {11, kShowStartDateColumnCommand},
        .element = {Show<&Element::startDate, DateOrEmpty>, By<&Element::startDate>},
        .upload = {Show<&Upload::startDate, DateUnlessNaN>, By<&Upload::startDate>},
    },
    EndDateColumn(kEndDateColumn, "End Date", {12, kShowEndDateColumnCommand},
                  SavedColumn::kWithWidthAndSort),
    ColumnSpec{
        .property = kDownloadCountColumn,
        .title = "Download Count",
        .flags = kSel | kM | kS,
        .minimumWidth = 40,
        .maximumWidth = 190,
        .justification = kC,
        .choice = {13, kShowDownloadCountColumnCommand, 120},
        .element = {Show<&Element::downloadCount, Decimal>, By<&Element::downloadCount>},
    },
    ColumnSpec{
        .property = kUploadCountColumn,
        .title = "Upload Count",
        .flags = kSel | kM | kS,
        .minimumWidth = 40,
        .maximumWidth = 190,
        .justification = kC,
        // Its box keeps the command its window gives it.
        .choice = {19, 0, 120},
        .upload = {Show<&Upload::completionCount, Decimal>, By<&Upload::completionCount>},
    },
    EndDateColumn(kReceivedDateColumn, "Received Date", {16, kShowReceivedDateColumnCommand},
                  SavedColumn::kAlone),
    ColumnSpec{
        .property = kConnectedAsColumn,
        .title = "Connected As",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 110,
        .choice = {17, kShowConnectedAsColumnCommand},
        .upload = {ShowUploadUser},
        .host = ShowHostUser,
        .rendezvous = ShowRendezvousUser,
    },
    ColumnSpec{
        .property = kRemoteHostColumn,
        .title = "Remote Host",
        .flags = kSel | kM | kS,
        .minimumWidth = 200,
        .maximumWidth = 400,
        .titleOffset = -4,
        .choice = {18, kShowRemoteHostColumnCommand},
        .upload = {ShowUploadHost, ByText<UploadHost>},
        .receivedFile = {Show<CopyReceivedFileSender, std::identity{}>,
                         ByText<CopyReceivedFileSender>},
    },
    ColumnSpec{
        .property = kCellButtonsColumn,
        .title = "",
        .kind = CellKind::kCustom,
        .minimumWidth = 60,
        .maximumWidth = 60,
        .place = ColumnPlace::kFirst,
        .saved = SavedColumn::kNever,
        .paint = PaintCellButtons,
    },
    ColumnSpec{
        .property = kIconButtonColumn,
        .title = "",
        .kind = CellKind::kCustom,
        .minimumWidth = 28,
        .maximumWidth = 28,
        .justification = kC,
        .place = ColumnPlace::kFirst,
        .saved = SavedColumn::kNever,
        .paint = PaintIconButton,
    },
    ColumnSpec{
        .property = kPriorityColumn,
        .title = "!",
        .kind = CellKind::kIcon,
        .flags = kS,
        .minimumWidth = 30,
        .maximumWidth = 30,
        .titleOffset = -10,
        .justification = kC,
        .place = ColumnPlace::kSecond,
        .saved = SavedColumn::kNever,
        .element = {ShowElementPriority, By<ElementPriorityRank>},
    },
    ColumnSpec{
        .property = kAddressColumn,
        .title = "Address",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 180,
        .favourite = {Show<&Favourite::address, std::identity{}>, ByText<&Favourite::address>},
    },
    ColumnSpec{
        .property = kServerStatusColumn,
        .title = "Status",
        .flags = kSel | kM | kS,
        .minimumWidth = 100,
        .maximumWidth = 200,
        .favourite = {ShowFavouriteStatus, UnsetFirst<&Favourite::connected>},
    },
    ColumnSpec{
        .property = kServerIconColumn,
        .title = "",
        .kind = CellKind::kIcon,
        .flags = kSel | kM | kS,
        .minimumWidth = 30,
        .maximumWidth = 30,
        .titleOffset = -10,
        .justification = kC,
        .favourite = {ShowFavouriteIcon, UnsetFirst<&Favourite::rendezvous>},
    },
    ColumnSpec{
        .property = kUserNameColumn,
        .title = "User Name",
        .flags = kSel | kM | kS,
        .minimumWidth = 50,
        .maximumWidth = 110,
        .saved = SavedColumn::kWithWidth,
        .favourite = {ShowFavouriteUser, ByText<&Favourite::user>},
    },
};

}  // namespace

std::span<const ColumnSpec> MainListColumns() {
    // The span looks at a constant with static lifetime, so callers may keep it. The order of the
    // entries matters to them: the chooser appends its columns in this order.
    return kColumns;
}

// A linear search that stops at the first match, so each property ID may stand in the table only
// once: a second entry with the same ID would never be found. The pointer leads into the table;
// nobody has to free it, and it stays valid for the whole run.
const ColumnSpec* FindColumnSpec(gui::PropertyID property) {
    for (const ColumnSpec& column : kColumns) {
        if (column.property == property) {
            return &column;
        }
    }
    return nullptr;
}

}  // namespace zl

#pragma once

// The Add and Edit Download dialogs' forms as plain values, and the functions that turn a form
// into queued downloads or an edited download (no widgets here, so they test as tables).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queue/download_element.h"

namespace zl {

// The after-download pop-up: items 1 to 7 are fixed, the scripts follow from item 8.
inline constexpr int kFirstScriptItem = 8;
inline constexpr int kDefaultPriorityItem = 2;
inline constexpr std::size_t kUserNamedLimitLists = 6;  // from this many on, rows stay hidden

struct DownloadAction {
    std::int32_t completionType = 0;
    std::optional<std::string> script;  // only with completion type 5
};
DownloadAction ActionFromItem(int item, std::string_view itemTitle);
// The item that shows the element's action; a script's item by its title, item 1 when none.
int ItemFromAction(std::int32_t completionType, std::string_view script,
                   const std::vector<std::string>& scriptTitles);

std::int32_t PriorityFromItem(int item);
int ItemFromPriority(std::int32_t priority);

// The referer field: percent-escaped, and only when at least 8 characters long with a ".".
std::optional<std::string> RefererFromText(std::string_view text);
// The URL field's lines (CR or LF): whitespace removed wherever it stands, lines shorter than
// 8 characters dropped, the rest percent-escaped except "{", "}", "[" and "]".
std::vector<std::string> URLLinesFromText(std::string_view text);
// Several lines as mirrors of one download, unless one download per line is asked or there is
// one line; then one download per URL the patterns expand to (none past the expansion cap).
std::vector<MirrorList> MirrorListsFromLines(const std::vector<std::string>& lines,
                                             bool oneDownloadPerLine,
                                             const std::optional<std::string>& referer);

// The Add dialog's connections: outside 1 to 32 the default. The Edit dialog's: below 0 is 1,
// above 32 is 32, 0 stays.
std::int32_t AddDialogConnections(std::string_view text, std::int32_t defaultConnections);
std::int32_t EditDialogConnections(std::string_view text);
// The Add dialog's position: the queue's count plus one (as it starts) means the end (0).
std::int32_t AddDialogPosition(std::string_view text, std::int32_t queueCount);

// The scripts the after-download pop-up offers: the executable files of the Scripts folder,
// by name.
std::vector<std::string> AfterDownloadScripts(const std::filesystem::path& folder);

// The fields both dialogs have (control IDs in the comments).
struct DownloadFormFields {
    std::string urls;         // 3
    std::string connections;  // 4
    int actionItem = 1;       // 7
    std::string actionTitle;
    std::string position;                     // 18 (Add), 16 (Edit)
    int priorityItem = kDefaultPriorityItem;  // 1024
    bool useAuth = false;                     // 5000
    std::string user;                         // 5001
    std::string password;                     // 5002
    bool rememberPassword = false;            // 5003
    std::string referer;                      // 9000
    std::filesystem::path folder;
};

struct AddDownloadForm : DownloadFormFields {
    bool oneDownloadPerLine = true;  // 14
    std::string chosenName;          // 'Name'
};

// Queues the form's downloads; returns how many were added (0: the dialog stays open; a
// refused list has brought the queue's alert).
int AddDownloadsFromForm(const AddDownloadForm& form);

struct EditDownloadForm : DownloadFormFields {
    std::string name;  // the record's name
    bool nameChosen = false;
};

// The Edit dialog's form filled from the element (the record's folder: its destination, else
// the default download folder).
EditDownloadForm EditFormFromElement(const DownloadQueueElement& element,
                                     const std::vector<std::string>& scriptTitles);

enum class EditResult {
    kApplied,
    kElementGone,    // the dialog stays open
    kNoMirrors,      // stays open, no message
    kInvalidScheme,  // stays open after the alert
};
EditResult ApplyEditDownloadForm(std::uint32_t uid, const EditDownloadForm& form);

}  // namespace zl

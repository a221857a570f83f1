/*
 * Turns the text and pop-up items of the Add and Edit dialogs into downloads, and a download back
 * into form fields. Adding splits the URL text into lines, groups the lines into mirror lists, one
 * list per download, and queues the lists with one set of options. Editing parses the text into a
 * single mirror list and checks it before touching the download, so a refused edit changes
 * nothing. The small conversion functions for action and priority come in pairs, one for each
 * direction, and both must be changed together.
 */
#include "mainwindow/download_form.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "core/containers.h"
#include "core/file_helpers.h"
#include "core/keychain_notice.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/preferences.h"
#include "core/seams/application_services.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "queue/add_urls.h"
#include "queue/container_view.h"
#include "queue/queue_operations.h"

namespace zl {
namespace {

// The fixed items' after-download actions, item 1 first.
constexpr std::array<std::int32_t, 7> kFixedItemActions = {0, 1, 2, 4, 6, 7, 3};
// Missing from kFixedItemActions because a script action is chosen by an item from
// kFirstScriptItem on and needs the script's name as well.
constexpr std::int32_t kScriptAction = 5;

// The leading decimal number of at most `limit` characters; 0 when none.
std::int64_t LeadingNumber(std::string_view text, std::size_t limit) {
    // Whatever the limit, no more than 31 characters reach ParseSInt64: a limit of 255 still
    // parses the first 31.
    const std::string_view cut = text.substr(0, limit);
    return cut.size() < 32 ? ParseSInt64(cut) : ParseSInt64(cut.substr(0, 31));
}

bool IsWhitespaceByte(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The default folder, whether left empty or chosen explicitly, gives the shared alias instead of a
// new one. The same alias is the fallback when no reference can be made for the folder.
std::optional<FileRef> DestinationOf(const std::filesystem::path& folder) {
    std::filesystem::path defaultFolder;
    if (folder.empty() || (GetDefaultDownloadFolder(defaultFolder) && folder == defaultFolder)) {
        return gDefaultFolderAlias;
    }
    const auto made = FileRef::Create(folder);
    return made ? made : gDefaultFolderAlias;
}

void RememberEditedPasswords(const MirrorList& mirrors, const EditDownloadForm& form) {
    if (!form.rememberPassword || !form.useAuth || form.user.empty() || form.password.empty()) {
        return;
    }
    // Stays alive until the function ends, so it spans all the stores below.
    const PasswordsStoredByUser storing;
    // The password is filed under host and scheme, so a download with mirrors on two hosts gets an
    // entry for each; mirrors lacking either part are skipped.
    for (const Mirror& mirror : mirrors) {
        if (!mirror.url.Scheme().empty() && !mirror.url.Host().empty()) {
            Service<SavedPasswordStore>().StoreSavedPassword(std::string(mirror.url.Host()),
                                                             form.user, form.password,
                                                             std::string(mirror.url.Scheme()));
        }
    }
}

// Must run after the new mirrors are in the element, and needs at least one. The name is first
// derived anew from the URL unless the user's own name still applies, and then a name picked in
// this dialog replaces it. With a URL ending in a.zip, picking b.zip stores b.zip and sets the
// flag. New mirrors without a differing pick clear the flag, so the name follows the URL again.
void ApplyEditedName(DownloadQueueElement& element, const EditDownloadForm& form,
                     bool mirrorsChanged) {
    if (mirrorsChanged || !element.flags.Has(ElementFlag::kNameChosen)) {
        element.name = CopyFileNameForURL(element.mirrors.front().url);
    }
    if (form.nameChosen && form.name != element.name) {
        element.name = form.name;
        element.flags.Set(ElementFlag::kNameChosen);
    } else if (mirrorsChanged) {
        element.flags.Clear(ElementFlag::kNameChosen);
    }
}

}  // namespace

// Item 4 gives action 4, item 5 gives 6 and item 7 gives 3. Below 1, meaning no selection, the
// default action results. kFirstScriptItem must not exceed 8, or an item between would index past
// the table.
DownloadAction ActionFromItem(int item, std::string_view itemTitle) {
    if (item >= kFirstScriptItem) {
        return {kScriptAction, std::string(itemTitle)};
    }
    if (item < 1) {
        return {};
    }
    return {kFixedItemActions[static_cast<std::size_t>(item - 1)], std::nullopt};
}

// The reverse of ActionFromItem: with the third script, index 2, the result is kFirstScriptItem +
// 2. A script that is no longer in the folder, or an unknown action, falls back to item 1.
int ItemFromAction(std::int32_t completionType, std::string_view script,
                   const std::vector<std::string>& scriptTitles) {
    if (completionType == kScriptAction) {
        const auto found = std::find(scriptTitles.begin(), scriptTitles.end(), script);
        return found == scriptTitles.end()
                   ? 1
                   : kFirstScriptItem + static_cast<int>(found - scriptTitles.begin());
    }
    const auto found =
        std::find(kFixedItemActions.begin(), kFixedItemActions.end(), completionType);
    return found == kFixedItemActions.end()
               ? 1
               : 1 + static_cast<int>(found - kFixedItemActions.begin());
}

std::int32_t PriorityFromItem(int item) {
    return item == 1 ? kPriorityLow : item == 3 ? kPriorityHigh : kPriorityNormal;
}

int ItemFromPriority(std::int32_t priority) {
    return priority == kPriorityLow ? 1 : priority == kPriorityHigh ? 3 : 2;
}

// The length is checked after escaping, so escaped characters count as several. Text without a dot
// or under 8 characters counts as no referer.
std::optional<std::string> RefererFromText(std::string_view text) {
    std::string escaped = CopyPercentEscaped(text);
    if (escaped.size() < 8 || escaped.find('.') == std::string::npos) {
        return std::nullopt;
    }
    return escaped;
}

std::vector<std::string> URLLinesFromText(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    auto finish = [&] {
        if (line.size() >= 8) {
            lines.push_back(CopyPercentEscaped(line, "{}[]"));
        }
        line.clear();
    };
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            finish();
        } else if (!IsWhitespaceByte(c)) {
            line += c;
        }
    }
    // The last line usually has no line break after it and would be lost without this call.
    finish();
    return lines;
}

std::vector<MirrorList> MirrorListsFromLines(const std::vector<std::string>& lines,
                                             bool oneDownloadPerLine,
                                             const std::optional<std::string>& referer) {
    auto mirrorOf = [&referer](std::string_view text) -> std::optional<Mirror> {
        auto url = Url::Parse(text);
        if (!url) {
            return std::nullopt;
        }
        Mirror mirror{*url, {}};
        if (referer) {
            mirror.attributes[std::string(kMirrorRefererKey)] = Value::String(*referer);
        }
        return mirror;
    };
    std::vector<MirrorList> lists;
    // With two or more lines as mirrors the result is at most one list, and brackets are escaped
    // rather than expanded. A single line goes on to pattern expansion even in this mode. Lines
    // that do not parse are left out without failing the rest.
    if (!oneDownloadPerLine && lines.size() >= 2) {
        MirrorList mirrors;
        for (const std::string& line : lines) {
            if (auto mirror = mirrorOf(EscapeURLBrackets(line))) {
                mirrors.push_back(std::move(*mirror));
            }
        }
        if (!mirrors.empty()) {
            lists.push_back(std::move(mirrors));
        }
        return lists;
    }
    const auto expanded = ExpandURLPatterns(lines);
    if (!expanded) {
        // The empty result makes AddDownloadsFromForm return 0, which keeps the Add dialog open.
        AddLogMessage(true, "The URL patterns expand to more than " +
                                std::to_string(kMaxExpandedURLs) + " URLs; nothing was added.\r");
        return lists;
    }
    for (const std::string& text : *expanded) {
        if (auto mirror = mirrorOf(text)) {
            lists.push_back(MirrorList{std::move(*mirror)});
        }
    }
    return lists;
}

// A number outside 1 to kMaxConnections is replaced by the default, not cut to the limit;
// EditDialogConnections cuts it instead.
std::int32_t AddDialogConnections(std::string_view text, std::int32_t defaultConnections) {
    const std::int64_t value = LeadingNumber(text, 31);
    return value >= 1 && value <= kMaxConnections ? static_cast<std::int32_t>(value)
                                                  : defaultConnections;
}

std::int32_t EditDialogConnections(std::string_view text) {
    const std::int64_t value = LeadingNumber(text, 255);
    return value < 0 ? 1
                     : static_cast<std::int32_t>(std::min<std::int64_t>(value, kMaxConnections));
}

// With 4 downloads queued, 5 becomes 0, which AddDownloadsFromForm passes on unchanged for every
// download, while 2 stays 2.
std::int32_t AddDialogPosition(std::string_view text, std::int32_t queueCount) {
    const std::int64_t value = LeadingNumber(text, 31);
    return value == queueCount + 1 ? 0 : static_cast<std::int32_t>(value);
}

// A missing folder gives an empty list, since the error code keeps the iterator's constructor from
// throwing. Sorting is needed because directory order is unspecified and the script's place in the
// list becomes its item number.
std::vector<std::string> AfterDownloadScripts(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && ::access(entry.path().c_str(), X_OK) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

int AddDownloadsFromForm(const AddDownloadForm& form) {
    const auto lists = MirrorListsFromLines(URLLinesFromText(form.urls), form.oneDownloadPerLine,
                                            RefererFromText(form.referer));
    const DownloadAction action = ActionFromItem(form.actionItem, form.actionTitle);
    AddURLOptions options;
    options.useAuth = form.useAuth;
    options.rememberPassword = form.rememberPassword;
    options.user = form.user;
    options.password = form.password;
    options.priority = PriorityFromItem(form.priorityItem);
    options.completionType = action.completionType;
    options.completion = action.script;
    options.connections = AddDialogConnections(form.connections, gSettings.defaultPorts);
    options.queuePosition =
        AddDialogPosition(form.position, static_cast<std::int32_t>(gQueueOrder.size()));
    options.destination = DestinationOf(form.folder);
    // For a larger batch show is off, and the renumbering and the list reload are done once after
    // the loop instead.
    options.show = lists.size() < kUserNamedLimitLists;
    int added = 0;
    std::uint32_t last = 0;
    const std::int32_t firstPosition = options.queuePosition;
    for (const MirrorList& mirrors : lists) {
        // Each after the one before, so the downloads keep the order of their lines.
        options.queuePosition = firstPosition > 0 ? firstPosition + added : 0;
        last = AddURLsToQueue(mirrors, options);
        // A uid of 0 means the download was not added; the rest are then skipped, but those
        // already added stay and are counted.
        if (last == 0) {
            break;
        }
        ++added;
    }
    // A chosen file name can fit only one download, so it is ignored when the text produced
    // several. The flag is set only when the name differs from the one the URL gave.
    if (lists.size() == 1 && last != 0 && !form.chosenName.empty()) {
        DownloadQueueElement* element = FindElement(last);
        if (element && element->name != form.chosenName) {
            element->name = form.chosenName;
            element->flags.Set(ElementFlag::kNameChosen);
        }
    }
    if (!options.show && added > 0) {
        if (firstPosition > 0) {
            // Positions count from 1 and the queue's index from 0, so a first position of 3
            // renumbers from index 2.
            RenumberQueueFrom(static_cast<std::size_t>(firstPosition - 1));
        }
        if (IsContainerShown(kMyDownloadsContainer)) {
            ReloadMainList();
        }
    }
    if (added > 0) {
        MarkQueueDirty();
    }
    return added;
}

// The mirrors are joined with \r, which ApplyEditDownloadForm also uses between lines, so an
// unchanged form keeps the same line structure. The element must have at least one mirror, because
// the referer is taken from the first.
EditDownloadForm EditFormFromElement(const DownloadQueueElement& element,
                                     const std::vector<std::string>& scriptTitles) {
    EditDownloadForm form;
    for (const Mirror& mirror : element.mirrors) {
        form.urls += (form.urls.empty() ? "" : "\r") + mirror.url.Text();
    }
    form.connections = std::to_string(element.connections);
    form.actionItem = ItemFromAction(element.completionType, element.completion, scriptTitles);
    form.actionTitle = form.actionItem >= kFirstScriptItem ? element.completion : std::string();
    form.position = std::to_string(element.queuePosition);
    form.priorityItem = ItemFromPriority(element.priority);
    form.useAuth = element.useAuth;
    form.user = element.authUser.value_or(std::string());
    form.password = element.authPassword.value_or(std::string());
    if (const std::string* referer = element.mirrors.front().Referer()) {
        form.referer = *referer;
    }
    std::filesystem::path folder;
    if (std::optional<FileRef> destination = element.destination;
        !destination || destination->Resolve(folder) != noErr) {
        // Clears whatever a failed Resolve may have left before the default folder is filled in.
        folder.clear();
        GetDefaultDownloadFolder(folder);
    }
    form.folder = folder;
    form.name = element.name;
    return form;
}

EditResult ApplyEditDownloadForm(std::uint32_t uid, const EditDownloadForm& form) {
    DownloadQueueElement* element = FindElement(uid);
    if (!element) {
        return EditResult::kElementGone;
    }
    std::string urls = form.urls;
    // Line breaks from the text field are brought to the \r form that EditFormFromElement writes.
    std::replace(urls.begin(), urls.end(), '\n', '\r');
    auto mirrors =
        CreateMirrorListFromText(urls, RefererFromText(form.referer).value_or(std::string()));
    if (!mirrors || mirrors->empty()) {
        return EditResult::kNoMirrors;
    }
    if (!AllMirrorsHaveValidScheme(*mirrors)) {
        Service<Alerts>().ShowStandardAlert(kInvalidSchemeMessage);
        return EditResult::kInvalidScheme;
    }
    // From here on the edit is accepted; the returns above leave the download and its editing mark
    // alone.
    element->editing = false;
    element->destination = DestinationOf(form.folder);
    element->priority = PriorityFromItem(form.priorityItem);
    const DownloadAction action = ActionFromItem(form.actionItem, form.actionTitle);
    element->completionType = action.completionType;
    element->completion =
        CopyTruncatedString(action.script.value_or(std::string()), kMaxCompletionBytes);
    const bool mirrorsChanged = !MirrorListsEqual(*mirrors, element->mirrors);
    if (mirrorsChanged) {
        element->domains.clear();
        CollectMirrorHostNames(*mirrors, element->domains);
        // The old mirrors' attributes have to be merged before the next line replaces them. After
        // that move, later steps must read element->mirrors and not the local list.
        MergeMirrorAttributes(*mirrors, element->mirrors);
        element->mirrors = std::move(*mirrors);
    }
    element->useAuth = form.useAuth;
    element->authUser = form.user;
    element->authPassword = form.password;
    RememberEditedPasswords(element->mirrors, form);
    element->connections = EditDialogConnections(form.connections);
    ApplyEditedName(*element, form, mirrorsChanged);
    const auto position = static_cast<std::int32_t>(LeadingNumber(form.position, 31));
    // Only a queued download is moved, and only when the number differs from its present position;
    // for other states the typed position is ignored.
    if (position != element->queuePosition && element->status == ElementStatus::kQueued) {
        MoveItemToQueuePosition(*element, position, true);
    }
    MarkQueueDirty();
    PostMainListChange(MainListChange::RowsChanged({RowOf(*element)}));
    return EditResult::kApplied;
}

}  // namespace zl

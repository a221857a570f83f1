/*
 * Turns the events that download tasks post to the main queue into changes of the queue's
 * elements, their transfer logs, alerts and notices. HandleDownloadEvent picks a handler by kind;
 * the handlers find their element by the uid in the event and pass over an element that is gone.
 * While a task runs, its events refresh figures, file details and log text. The finished event
 * ends the run: HandleFinished drops the element's ties to the task and takes in the last figures,
 * then EndDownload decides between requeued, cancelled, finished and failed. Log lines from other
 * threads also travel as events, so the log text changes in AppendTransferLog on the main thread.
 */
#include "queue/download_events.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/cocoa_bridge.h"
#include "core/event_loop.h"
#include "core/growl_notices.h"
#include "core/log.h"
#include "core/main_list_changes.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "core/system_actions.h"
#include "core/transfer_log_text.h"
#include "events/application_events.h"
#include "platform/net/http_message.h"
#include "platform/runtime/main_thread.h"
#include "queue/column_layout.h"
#include "queue/download_task.h"
#include "queue/queue_operations.h"
#include "queue/start_download.h"

namespace zl {

namespace {

// InstallDownloadEventHandler passes the same variable at each call, so it refers to the handler
// installed last.
EventHandlerRef gDownloadEventHandler;

// The log is dereferenced unchecked, so the caller must know that the element has one;
// AppendTransferLog returns early without it.
void TrimTransferLog(DownloadQueueElement& element) {
    if (TrimTransferLogText(*element.log, element.logDropped)) {
        // What a log window showed no longer lines up with the text: it shows it anew.
        element.cleanSize = 0;
    }
}

// A new kind needs an entry here and a case in HandleDownloadEvent: the handler is installed for
// these kinds alone.
const std::vector<EventTypeSpec> kDownloadEventTypes = {
    {kEventClassDownload, kDownloadEventProgress},
    {kEventClassDownload, kDownloadEventFinished},
    {kEventClassDownload, kDownloadEventStarted},
    {kEventClassDownload, kDownloadEventLogLine},
    {kEventClassDownload, kDownloadEventValidated},
    {kEventClassDownload, kDownloadEventUntrustedRoot},
    {kEventClassDownload, kDownloadEventCertificateChanged},
};

// The domain belongs to the key because the protocols number their errors separately: 550 has a
// row for FTP, while an HTTP 550 matches none and gets a general text.
struct FailureText {
    net::ErrorDomain domain;
    std::int32_t code;
    const char* text;
};

// Each text has one %@, which DownloadFailureAlertText fills with the list of URLs. The carriage
// returns set that list on lines of its own.
constexpr FailureText kFailureTexts[] = {
    {net::ErrorDomain::kHTTP, 404,
     "The download of \r%@\rfailed because an error of type 404 occured: the file could not be "
     "found."},
    {net::ErrorDomain::kHTTP, 403,
     "The download of \r%@\rfailed because an error of type 403 occured: access forbidden."},
    {net::ErrorDomain::kHTTP, 401,
     "The download of \r%@\rfailed because an error of type 401 occured: a password is need to "
     "access this URL."},
    {net::ErrorDomain::kHTTP, 407,
     "The download of \r%@\rfailed because an error of type 407 occured: Proxy Authentication "
     "Required."},
    {net::ErrorDomain::kHTTP, 503,
     "The download of \r%@\rfailed because an error of type 503 occured: service unavailable."},
    {net::ErrorDomain::kFTP, 550,
     "The download of \r%@\rfailed because an error of type 550 occured: the file could not be "
     "found."},
    {net::ErrorDomain::kFTP, 530,
     "The download of \r%@\rfailed because an error of type 530 occured: authentication failed"},
};
// Stands for every error of the kNetDB domain, whatever its code.
constexpr const char* kServerNotFoundText =
    "The download of \r%@\rfailed because the server could not be found.";
// The three placeholders are filled in this order: URLs, error code, server message. Changing the
// wording must keep that order.
constexpr const char* kNoValidURLsWithMessageText =
    "The download of \r%@\rfailed because no urls were valid. Last error:%@\nThe last message "
    "from the server was: %@.";
constexpr const char* kNoValidURLsText =
    "The download of \r%@\r failed because no urls were valid. Last error:%@.";

// Null when the event has no uid or the element has left the queue. An event can wait in the main
// queue while its element is removed, so callers must test the result.
DownloadQueueElement* ElementOfEvent(const Event& event) {
    const auto uid = event.FindParameterValue<std::uint32_t>(kDownloadParamUID);
    return uid ? FindElement(*uid) : nullptr;
}

// Only notes the uid, where RefreshRow posts a row change at once. Frequent news such as progress
// goes this way.
void MarkElementChanged(const DownloadQueueElement& element) {
    gChangedElements.insert(element.uid);
}

void RefreshRow(const DownloadQueueElement& element) {
    PostMainListChange(MainListChange::RowsChanged({RowOf(element)}));
}

// A figure that the event lacks keeps its old value. Both progress and finished events pass
// through here, so either may carry just some of them.
void ApplyProgressFigures(DownloadQueueElement& element, const Event& event) {
    if (const auto speed = event.FindParameterValue<double>(kDownloadParamSpeed)) {
        element.rate = static_cast<float>(*speed);
    }
    // Despite its name this is the number of bytes received so far: AverageDownloadSpeed falls
    // back on it when the file's size is not known.
    if (const auto total = event.FindParameterValue<std::int64_t>(kDownloadParamTotal)) {
        element.progress = *total;
    }
    if (const auto time = event.FindParameterValue<double>(kDownloadParamTime)) {
        element.runTime = *time;
    }
    if (const auto streams = event.FindParameterValue<std::int32_t>(kDownloadParamOpenStreams)) {
        element.activeStreams = *streams;
    }
}

void HandleProgress(const Event& event) {
    DownloadQueueElement* element = ElementOfEvent(event);
    if (!element) {
        return;
    }
    ApplyProgressFigures(*element, event);
    // The pointer travels without its type, so the sender must have put a LongRangeArray behind
    // it; nothing checks the cast. The ranges are copied, and the element keeps no hold on the
    // task's array.
    if (const auto ranges = event.FindParameterValue<std::shared_ptr<void>>(kDownloadParamRanges)) {
        if (*ranges) {
            element->blockMap = *std::static_pointer_cast<LongRangeArray>(*ranges);
            Service<DownloadInspector>().UpdateDownloadInspector(element->uid);
        }
    }
    MarkElementChanged(*element);
}

void HandleStarted(const Event& event) {
    DownloadQueueElement* element = ElementOfEvent(event);
    if (!element) {
        return;
    }
    SetElementStatus(*element, ElementStatus::kDownloading);
    RefreshRow(*element);
    // An event without a queue clears the field, so a queue left from an earlier run cannot stay
    // in the element.
    const auto queue = event.FindParameterValue<std::shared_ptr<void>>(kDownloadParamQueue);
    element->taskQueue = queue ? std::static_pointer_cast<EventQueue>(*queue) : nullptr;
}

// Needs no element of its own: AppendTransferLog looks up the uid and drops the line when the
// element is gone.
void HandleLogLine(const Event& event) {
    const auto uid = event.FindParameterValue<std::uint32_t>(kDownloadParamUID);
    const auto line = event.FindParameterValue<std::string>(kDownloadParamMessage);
    if (uid && line) {
        AppendTransferLog(*uid, *line);
    }
}

// Size, name and alias are each optional, and what is absent stays as it was. The queue is marked
// dirty even if just one of them came.
void HandleFileNews(const Event& event) {
    DownloadQueueElement* element = ElementOfEvent(event);
    if (!element) {
        return;
    }
    if (const auto size = event.FindParameterValue<std::int64_t>(kDownloadParamSize)) {
        element->fileSize = *size;
    }
    if (const auto name = event.FindParameterValue<std::string>(kDownloadParamName)) {
        SetElementName(*element, *name);
    }
    if (const auto alias = event.FindParameterValue<std::string>(kDownloadParamAlias)) {
        element->fileAlias = FileRef::Create(*alias);
    }
    MarkElementChanged(*element);
    MarkQueueDirty();
    Service<DownloadInspector>().UpdateDownloadInspector(element->uid);
}

void HandleCertificateQuestion(const Event& event) {
    DownloadQueueElement* element = ElementOfEvent(event);
    const auto url = event.FindParameterValue<std::string>(kDownloadParamURL);
    if (!element || !url) {
        return;
    }
    QueueDialogs& dialogs = Service<QueueDialogs>();
    // HandleDownloadEvent sends two kinds here, so the else branch means a changed certificate. A
    // third kind would need a branch of its own.
    if (event.Kind() == kDownloadEventUntrustedRoot) {
        dialogs.ShowUnknownRootCertificateAlert(element->uid, *url);
    } else {
        dialogs.ShowCertificateChangedAlert(element->uid, *url);
    }
}

// The flag is cleared first because EndDownload reads it: left set, a later stop by the user would
// requeue the element instead of cancelling it. The insert does not look for the uid, which must
// not be in the order already.
void PutBackAtFrontOfQueue(DownloadQueueElement& element) {
    element.stoppedByQueue = false;
    SetElementStatus(element, ElementStatus::kQueued);
    gQueueOrder.insert(gQueueOrder.begin(), element.uid);
    // An insert at the front moves every other element. With uid 3 put before 7 and 9, the order
    // is 3, 7, 9 and the old first becomes second, so all positions are renumbered and all rows
    // redrawn.
    RenumberQueuePositions(0, gQueueOrder.size());
    PostMainListChange(MainListChange::AllRowsChanged());
}

// Judges by the first mirror alone. An FTP path "/pub/" counts as a directory, "/pub/a.zip" does
// not; the scheme may be in either case.
bool IsFTPDirectory(const DownloadQueueElement& element) {
    if (element.mirrors.empty()) {
        return false;
    }
    const Url& url = element.mirrors.front().url;
    return net::EqualsIgnoringCase(url.Scheme(), "ftp") && url.Path().ends_with('/');
}

// A missing server message becomes an empty one, for which DownloadFailureAlertText picks the
// wording without a message.
void ShowFailure(const DownloadQueueElement& element, const net::StreamError& error,
                 const std::optional<std::string>& message) {
    const std::string text = DownloadFailureAlertText(
        error, CopyItemURLsWithoutCredentials(element), message.value_or(std::string()));
    Service<Alerts>().ShowStandardAlert(text);
}

void EndDownload(DownloadQueueElement& element, const Event& event) {
    // Copied because FinishQueueItem may remove the element, after which the reference must not be
    // used. The lookup at the end goes by this number.
    const std::uint32_t uid = element.uid;
    // An event without a reason counts as ended without result and so lands in the default branch
    // as a failure.
    const std::int32_t reason = event.FindParameterValue<std::int32_t>(kDownloadParamReason)
                                    .value_or(kDownloadEndedWithoutResult);
    const auto packedError = event.FindParameterValue<std::int64_t>(kDownloadParamErrorCode);
    const net::StreamError error =
        packedError ? UnpackStreamError(*packedError) : net::StreamError{};
    switch (reason) {
        case kDownloadStopped:
            // A stop made by the queue itself is a pause, so the download goes back to wait for
            // its turn; any other stop is a cancellation.
            if (element.stoppedByQueue) {
                PutBackAtFrontOfQueue(element);
            } else {
                SetElementStatus(element, ElementStatus::kCancelled);
            }
            break;
        case kDownloadComplete:
            SetElementStatus(element, ElementStatus::kFinished);
            // The notice is built before the item is filed, since its text reads the element,
            // which filing may remove.
            PostGrowlNotice(kNoticeDownloadComplete, kDownloadCompleteTitle,
                            CompletionNoticeDescription(element));
            // An FTP directory is not filed as a data file; it stays in the queue as finished. The
            // same happens when the event names no file.
            if (!IsFTPDirectory(element)) {
                if (auto file = event.FindParameterValue<std::string>(kDownloadParamFile)) {
                    std::filesystem::path dataFile(*file);
                    FinishQueueItem(element, dataFile);
                }
            }
            break;
        default:
            // A task that ended without a result failed as much as one that reports a failure:
            // leaving it "downloading" would keep an element without a task.
            SetElementStatus(element, ElementStatus::kFailed);
            // The alert needs an error to explain. An end without one, such as that from
            // PostTaskEndedWithoutStart, gives just the notice.
            if (packedError) {
                ShowFailure(element, error,
                            event.FindParameterValue<std::string>(kDownloadParamErrorMessage));
            }
            PostGrowlNotice(kNoticeDownloadFailed, kDownloadFailedTitle,
                            FailureNoticeDescription(element, error.code));
            break;
    }
    // Filing a finished download may have taken it out of the queue altogether.
    if (const DownloadQueueElement* kept = FindElement(uid)) {
        RefreshRow(*kept);
    }
}

// The count goes down before anything is looked up, so it is right even if the element was deleted
// meanwhile. In return, each counted start must lead to exactly one finished event.
void HandleFinished(const Event& event) {
    --gActiveDownloadCount;
    Service<QueueWindow>().UpdateDockTile();
    const auto uid = event.FindParameterValue<std::uint32_t>(kDownloadParamUID);
    const std::int32_t reason = event.FindParameterValue<std::int32_t>(kDownloadParamReason)
                                    .value_or(kDownloadEndedWithoutResult);
    if (uid) {
        // Listeners are told only if the uid was really in the list.
        if (std::erase(gActiveDownloads, *uid) > 0) {
            PostActiveDownloadsChanged();
        }
        if (DownloadQueueElement* element = FindElement(*uid)) {
            element->threadController.reset();
            element->taskQueue.reset();
            // The task's mirror list replaces the element's before EndDownload runs, because the
            // FTP directory test and the failure texts read it.
            if (const auto mirrors =
                    event.FindParameterValue<std::shared_ptr<void>>(kDownloadParamMirrors);
                mirrors && *mirrors) {
                element->mirrors = *std::static_pointer_cast<MirrorList>(*mirrors);
            }
            // The finished event may overtake the task's last progress: it carries the figures.
            ApplyProgressFigures(*element, event);
            // Adds this run to the earlier ones: 40 seconds before a stop and 20 after it make 60.
            // It must follow the last figures and precede EndDownload, whose completion notice
            // divides by the sum.
            element->duration += element->runTime;
            element->cancelSource.reset();
            // Last use of the element here, since EndDownload may take it out of the queue.
            EndDownload(*element, event);
        }
        MarkQueueDirty();
    }
    // A stopped download passes false; completed and failed ones pass true.
    ArmIdleActionTimer(reason != kDownloadStopped);
}

std::string FormatSpeed(double kilobytesPerSecond) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", kilobytesPerSecond);
    return text;
}

}  // namespace

// Returns noErr for a known kind even when its element is gone, since the event then needs no
// other handler. Other classes and kinds are left to handlers further on.
OSStatus HandleDownloadEvent(HandlerCall& /*call*/, Event& event) {
    if (event.Class() != kEventClassDownload) {
        return eventNotHandledErr;
    }
    switch (event.Kind()) {
        case kDownloadEventProgress:
            HandleProgress(event);
            return noErr;
        case kDownloadEventFinished:
            HandleFinished(event);
            return noErr;
        case kDownloadEventStarted:
            HandleStarted(event);
            return noErr;
        case kDownloadEventLogLine:
            HandleLogLine(event);
            return noErr;
        case kDownloadEventValidated:
            HandleFileNews(event);
            return noErr;
        case kDownloadEventUntrustedRoot:
        case kDownloadEventCertificateChanged:
            HandleCertificateQuestion(event);
            return noErr;
        default:
            return eventNotHandledErr;
    }
}

OSStatus InstallDownloadEventHandler() {
    return InstallEventHandler(MainEventTarget(), kDownloadEventTypes, HandleDownloadEvent,
                               gDownloadEventHandler);
}

// The domain is the upper 32 bits, the code the lower 32. 4294967700 is 1 * 2^32 + 404, giving
// domain 1 and code 404. The code passes through an unsigned type so that low bits 0xFFFFFFFF come
// out as -1.
net::StreamError UnpackStreamError(std::int64_t packed) {
    return {static_cast<net::ErrorDomain>(static_cast<std::int32_t>(packed >> 32)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(packed & 0xFFFFFFFF))};
}

// Goes from the special to the general: a row for domain and code, then the text for a server not
// found, then a general text with the bare code. An HTTP 500 has no row and ends in the last
// group.
std::string DownloadFailureAlertText(const net::StreamError& error, std::string_view urls,
                                     std::string_view message) {
    const std::string list(urls);
    for (const FailureText& row : kFailureTexts) {
        if (row.domain == error.domain && row.code == error.code) {
            return FillObjectPlaceholders(row.text, {list});
        }
    }
    if (error.domain == net::ErrorDomain::kNetDB) {
        return FillObjectPlaceholders(kServerNotFoundText, {list});
    }
    const std::string code = std::to_string(error.code);
    if (!message.empty()) {
        return FillObjectPlaceholders(kNoValidURLsWithMessageText, {list, code, message});
    }
    return FillObjectPlaceholders(kNoValidURLsText, {list, code});
}

// Divides the whole file by the time of all runs, so a resumed download is not overrated.
// 1,048,576 bytes in 8 seconds are 1024 / 8 = 128 kilobytes per second. The negated test also
// catches a duration that is not a number.
double AverageDownloadSpeed(const DownloadQueueElement& element) {
    if (!(element.duration > 0)) {
        return 0;
    }
    // With a size of 0, meaning not known, the bytes received stand in for it.
    const double bytes = element.fileSize > 0.1 ? static_cast<double>(element.fileSize)
                                                : static_cast<double>(element.progress);
    return bytes / 1024.0 / element.duration;
}

std::string CompletionNoticeDescription(const DownloadQueueElement& element) {
    return element.name + ", average speed " + FormatSpeed(AverageDownloadSpeed(element)) + "k/s";
}

std::string FailureNoticeDescription(const DownloadQueueElement& element, std::int32_t code) {
    std::string subject = element.name;
    if (!element.mirrors.empty()) {
        // A URL may hold a user name and password, which must not appear in a notice on the
        // screen. If no such copy can be made, the element's name is used.
        if (auto url = CopyURLWithoutUserInfo(element.mirrors.front().url)) {
            subject = std::move(*url);
        }
    }
    return subject + ", error code " + std::to_string(code);
}

void AppendTransferLog(std::uint32_t uid, std::string_view line) {
    DownloadQueueElement* element = FindElement(uid);
    if (!element || !element->log) {
        return;
    }
    std::string text(line);
    // Pairs are reduced before single line feeds are replaced: "a\r\nb\n" becomes "a\rb\n" and
    // then "a\rb\r". In the other order each pair would turn into two returns and show an empty
    // line.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at + 1, 1);
    }
    std::replace(text.begin(), text.end(), '\n', '\r');
    *element->log += text;
    // Trimming follows the append, so the limit holds with the new text included.
    TrimTransferLog(*element);
    // One refresh per change from shown to not shown; the window takes what came since.
    if (!std::exchange(element->logDirty, true)) {
        SendTransferLogRefresh(element->logWindow, false);
    }
}

// Leaves an empty log rather than none, so AppendTransferLog accepts lines afterwards. With
// logDirty false, the next line sends a refresh again.
void ClearTransferLog(DownloadQueueElement& element) {
    element.logDirty = false;
    element.cleanSize = 0;
    element.logDropped = 0;
    element.log = std::string();
    SendTransferLogRefresh(element.logWindow, true);
}

// Touches no element, so other threads can call it; the line reaches the log through HandleLogLine
// on the main thread. The text is copied because the view may not outlive the call.
void PostTransferLogMessage(std::string_view line, std::uint32_t uid) {
    Event event(kEventClassDownload, kDownloadEventLogLine);
    event.SetPostTarget(MainEventTarget());
    event.SetParameter(kDownloadParamUID, kTypeUInt32, uid);
    event.SetParameter(kDownloadParamMessage, kTypeCFString, std::string(line));
    MainEventQueue()->Post(std::move(event), EventPriority::kHigh);
}

void PostActiveDownloadsChanged() {
    GetNotificationCenter().Post(kActiveDownloadsChangedNotification);
}

// Sends the usual finished event instead of changing the element here, so the active count and the
// list are settled in HandleFinished as for any other download. The event has no error code,
// mirrors or figures.
void PostTaskEndedWithoutStart(std::uint32_t uid, OSStatus status) {
    AddLogMessage(true, "The task of download " + std::to_string(uid) +
                            " could not be started. Error " + std::to_string(status) + ".\r");
    Event event(kEventClassDownload, kDownloadEventFinished);
    event.SetPostTarget(MainEventTarget());
    event.SetParameter(kDownloadParamUID, kTypeUInt32, uid);
    event.SetParameter(kDownloadParamReason, kTypeSInt32, std::int32_t{kDownloadFailed});
    MainEventQueue()->Post(std::move(event), EventPriority::kHigh);
}

}  // namespace zl

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/transfer_log_text.h"
#include "platform/net/stream_error.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/four_char_code.h"
#include "queue/download_element.h"

namespace zl {

inline constexpr FourCharCode kDownloadParamAlias = FourCC("Alis");  // the data file's path

inline constexpr const char* kActiveDownloadsChangedNotification = "active downloads change";
inline constexpr const char* kDownloadCompleteTitle = "Download Complete";
inline constexpr const char* kDownloadFailedTitle = "Download failed";

// The main thread's handler of every 'ZLDc' kind; noErr for kinds 0 to 6.
OSStatus HandleDownloadEvent(HandlerCall& call, Event& event);
// Installs it on the application target (once; a second call replaces it).
OSStatus InstallDownloadEventHandler();

// The failure alert's text for a stream error; `urls` are the element's URLs without
// credentials, joined by carriage returns; `message` the server's last message or empty.
std::string DownloadFailureAlertText(const net::StreamError& error, std::string_view urls,
                                     std::string_view message);
// The 'ErrC' value as the engine packs it: domain in the high half, code in the low half.
net::StreamError UnpackStreamError(std::int64_t packed);

// Kilobytes per second over the download time; 0 when there was none.
double AverageDownloadSpeed(const DownloadQueueElement& element);
// "name, average speed 128.0k/s".
std::string CompletionNoticeDescription(const DownloadQueueElement& element);
// "url, error code 404": the first mirror without user information, else the name.
std::string FailureNoticeDescription(const DownloadQueueElement& element, std::int32_t code);

// The element's transfer log: a line appended (line ends made carriage returns), or emptied.
// It keeps its newest lines within the transfer-log limit (core/transfer_log_text.h).
void AppendTransferLog(std::uint32_t uid, std::string_view line);
void ClearTransferLog(DownloadQueueElement& element);
// Posts a log line for the element's transfer log from any task.
void PostTransferLogMessage(std::string_view line, std::uint32_t uid);

void PostActiveDownloadsChanged();
// A download whose task could not start ends like a failed task that could not open its files.
void PostTaskEndedWithoutStart(std::uint32_t uid, OSStatus status);

}  // namespace zl

/*
 * Fixes the codes by which a download task and its main-thread handler understand each other. An
 * event is told apart by its class, then by its kind, and its values are fetched by parameter name
 * together with a type code. Both ends have to use the same constants.
 */
#pragma once

// The 'ZLDc' events a download task posts to the main queue for the main-thread handler.

#include <cstdint>

#include "platform/runtime/event.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassDownload = FourCC("ZLDc");
// These numbers have meaning only within the 'ZLDc' class: upload and server transfer events use 1
// and 2 for other things, so a handler has to go by the class as well.
enum DownloadEventKind : std::uint32_t {
    kDownloadEventProgress = 0,
    kDownloadEventFinished = 1,
    kDownloadEventStarted = 2,
    kDownloadEventLogLine = 3,
    kDownloadEventValidated = 4,
    kDownloadEventUntrustedRoot = 5,
    kDownloadEventCertificateChanged = 6,
};
inline constexpr FourCharCode kDownloadParamUID = FourCC("UID_");
inline constexpr FourCharCode kDownloadParamURL = FourCC("URL_");
inline constexpr FourCharCode kTypeURL = kTypeCFType;
inline constexpr FourCharCode kDownloadParamSize = FourCC("Size");
inline constexpr FourCharCode kDownloadParamName = FourCC("Name");
inline constexpr FourCharCode kDownloadParamReason = FourCC("Reas");
inline constexpr FourCharCode kDownloadParamErrorCode = FourCC("ErrC");
inline constexpr FourCharCode kDownloadParamErrorMessage = FourCC("ErrM");
inline constexpr FourCharCode kDownloadParamFile = FourCC("File");
inline constexpr FourCharCode kDownloadParamTotal = FourCC("Tot_");
// Upload and server transfer events carry their speed under 'Sped' instead, so the constants can't
// be swapped.
inline constexpr FourCharCode kDownloadParamSpeed = FourCC("C___");
inline constexpr FourCharCode kDownloadParamOpenStreams = FourCC("Port");
inline constexpr FourCharCode kDownloadParamTime = FourCC("Time");
inline constexpr FourCharCode kDownloadParamQueue = FourCC("Qu$$");
inline constexpr FourCharCode kDownloadParamMessage = FourCC("Mess");
inline constexpr FourCharCode kDownloadParamMirrors = FourCC("UrlD");  // a MirrorList
// The same code as kTypeRangeArray, so the type can't tell mirrors from ranges; only the parameter
// name does.
inline constexpr FourCharCode kTypeMirrorList = FourCC("cfar");
inline constexpr FourCharCode kDownloadParamRanges = FourCC("Rang");  // a LongRangeArray
inline constexpr FourCharCode kTypeRangeArray = FourCC("cfar");

}  // namespace zl

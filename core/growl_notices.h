#pragma once

#include <array>
#include <string_view>

namespace zl {

inline constexpr const char* kNoticeDownloadComplete = "Download is complete";
inline constexpr const char* kNoticeDownloadFailed = "Download failed";
inline constexpr const char* kNoticeFileReceived = "File received";
inline constexpr const char* kNoticeRemoteStarted = "Remote user started download";
inline constexpr const char* kNoticeRemoteFinished = "Remote user finished download";

// All five are on by default, in this order.
inline constexpr std::array<const char*, 5> kGrowlNotificationNames = {
    kNoticeDownloadComplete, kNoticeDownloadFailed, kNoticeFileReceived, kNoticeRemoteStarted,
    kNoticeRemoteFinished};

// Registers the application name "Zephlow 3" and the five notice names with the desktop's
// notification service.
void RegisterWithGrowl();

// Posts one notice; nothing else changes when no notification server shows it. The first
// failure of a run is logged once.
void PostGrowlNotice(std::string_view name, std::string_view title, std::string_view description);

}  // namespace zl

/*
 * Gives names to the four-byte codes by which icons are looked up, each code being a type that
 * counts together with a creator. The constants are inline, so every source file that includes
 * them shares one definition.
 */
#pragma once

#include "platform/runtime/four_char_code.h"

// The icon types registered under the application's creator, named once. Three types hold
// bytes outside ASCII, written as numbers.
namespace zl {

// The same four characters serve below as the application icon's type; the two constants differ in
// role, not in value.
inline constexpr FourCharCode kAppCreator = FourCC("Zeph");
inline constexpr FourCharCode kSystemCreator = FourCC("macs");

inline constexpr FourCharCode kApplicationIcon = FourCC("Zeph");
inline constexpr FourCharCode kBannerIcon = FourCC("Bann");
inline constexpr FourCharCode kClearIcon = FourCC("CLr*");
// The trailing space is part of the code, which needs exactly four characters; the same holds for
// the other short ones.
inline constexpr FourCharCode kRedIcon = FourCC("Red ");
inline constexpr FourCharCode kGreenIcon = FourCC("Gren");
inline constexpr FourCharCode kLowPriorityIcon = FourCC("PriL");
inline constexpr FourCharCode kNormalPriorityIcon = FourCC("PriN");
inline constexpr FourCharCode kHighPriorityIcon = FourCC("PriH");
inline constexpr FourCharCode kCancelIcon = FourCC("Stop");
inline constexpr FourCharCode kMyDownloadsIcon = FourCC("MyDL");
inline constexpr FourCharCode kRemoteIcon = FourCC("Remo");
inline constexpr FourCharCode kHistoryIcon = FourCC("Hist");
inline constexpr FourCharCode kFiltersIcon = FourCC("Filt");
inline constexpr FourCharCode kRevealIcon = FourCC("revL");
// Byte 0x8E is "é" in Mac Roman, which makes this 'Résu'.
inline constexpr FourCharCode kResumeIcon = 0x528E7375;
inline constexpr FourCharCode kUploadArrowIcon = FourCC("UplA");
inline constexpr FourCharCode kRemoteHostIcon = FourCC("RmRo");
inline constexpr FourCharCode kConnectIcon = FourCC("Conn");
inline constexpr FourCharCode kBandwidthIcon = FourCC("Band");
// The first character takes the highest byte: 0xC4 is "ƒ" in Mac Roman, followed by "olD". Typed
// in a UTF-8 source, "ƒ" would take two bytes and the literal would have five.
inline constexpr FourCharCode kFolderIcon = 0xC46F6C44;        // 'ƒolD'
// Here the 0xC4 byte stands second, after "S" (0x53).
inline constexpr FourCharCode kSharedFolderIcon = 0x53C46F6C;  // 'Sƒol'
inline constexpr FourCharCode kAddIcon = FourCC("Add ");
inline constexpr FourCharCode kDeleteIcon = FourCC("Dele");
inline constexpr FourCharCode kDownloadIcon = FourCC("Down");
inline constexpr FourCharCode kRendezvousIcon = FourCC("Rndv");
inline constexpr FourCharCode kEditIcon = FourCC("Edit");
inline constexpr FourCharCode kLogIcon = FourCC("Log ");
// Differs from the "Dele" of kDeleteIcon only in its last character, so the space keeps the two
// types apart.
inline constexpr FourCharCode kSmallDeleteIcon = FourCC("Del ");
inline constexpr FourCharCode kDividerIcon = FourCC("Divi");
inline constexpr FourCharCode kReceivedFilesIcon = FourCC("RfIc");
inline constexpr FourCharCode kSmallDownloadIcon = FourCC("DDLi");
// From here to the last "_T" code the prefix sets these types apart from similar ones above, such
// as "_TEd" from "Edit".
inline constexpr FourCharCode kScheduleIcon = FourCC("_Tsc");
inline constexpr FourCharCode kToolbarAddIcon = FourCC("_TAd");
inline constexpr FourCharCode kToolbarAddFilesIcon = FourCC("_TaF");
inline constexpr FourCharCode kToolbarClearInactiveIcon = FourCC("_TCI");
inline constexpr FourCharCode kToolbarDownloadIcon = FourCC("_TDo");
// Codes compare as numbers, so case counts: "_TDF" and the "_TDo" before it are different types,
// and "_TaF" must keep its small "a".
inline constexpr FourCharCode kToolbarDownloadFolderIcon = FourCC("_TDF");
inline constexpr FourCharCode kToolbarEditIcon = FourCC("_TEd");
inline constexpr FourCharCode kToolbarHoldIcon = FourCC("_THo");
inline constexpr FourCharCode kToolbarLogIcon = FourCC("_TLo");
inline constexpr FourCharCode kToolbarQueueIcon = FourCC("_TQu");
inline constexpr FourCharCode kToolbarRemoveIcon = FourCC("_TRm");
inline constexpr FourCharCode kToolbarRevealIcon = FourCC("_TRv");
inline constexpr FourCharCode kToolbarStopIcon = FourCC("_TSt");
inline constexpr FourCharCode kToolbarUploadIcon = FourCC("_Tup");
// Under the system's creator: the favourite-servers folder My Servers shows.
inline constexpr FourCharCode kFavouriteServersIcon = FourCC("favs");

}  // namespace zl

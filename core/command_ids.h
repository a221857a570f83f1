/*
 * Defines the 32-bit codes that identify commands, as compile-time constants that can serve as
 * case labels. No two constants here share a value, and a new one must keep it so: a switch naming
 * both would not compile, and a chain of ifs would run the first match. Codes compare as whole
 * numbers, so case, spaces and punctuation count. The first group uses the Carbon toolbox's own
 * lower-case codes, while the application's codes nearly all contain a capital: its 'Abou' is not
 * Carbon's 'abou'. Where an interface file stores a code, the constant can be renamed freely but
 * its value cannot change alone.
 */
#pragma once

#include "platform/runtime/four_char_code.h"

// Every command a menu item, toolbar item or control sends, named once.
namespace zl {

// Standard commands the window system sends.
inline constexpr FourCharCode kOKCommand = FourCC("ok  ");
// The exclamation mark is part of Carbon's code for Cancel, not a negation.
inline constexpr FourCharCode kCancelCommand = FourCC("not!");
inline constexpr FourCharCode kCloseCommand = FourCC("clos");
inline constexpr FourCharCode kQuitCommand = FourCC("quit");
inline constexpr FourCharCode kPreferencesCommand = FourCC("pref");
inline constexpr FourCharCode kCopyCommand = FourCC("copy");
// A three-letter word needs the trailing space to fill its four characters; 'cut' without it is a
// different code or none.
inline constexpr FourCharCode kCutCommand = FourCC("cut ");
inline constexpr FourCharCode kUndoCommand = FourCC("undo");
inline constexpr FourCharCode kPasteCommand = FourCC("past");
inline constexpr FourCharCode kClearCommand = FourCC("clea");
inline constexpr FourCharCode kSelectAllCommand = FourCC("sall");
inline constexpr FourCharCode kMinimizeCommand = FourCC("mini");
inline constexpr FourCharCode kZoomCommand = FourCC("zoom");
inline constexpr FourCharCode kCycleWindowsCommand = FourCC("rotw");
inline constexpr FourCharCode kBringAllToFrontCommand = FourCC("bfrt");

// Application and window menus.
inline constexpr FourCharCode kAboutCommand = FourCC("Abou");
inline constexpr FourCharCode kCheckForUpdatesCommand = FourCC("ChkV");
inline constexpr FourCharCode kOpenHomePageCommand = FourCC("GoHo");
inline constexpr FourCharCode kOpenScriptsFolderCommand = FourCC("OScF");
inline constexpr FourCharCode kSwitchAppearanceCommand = FourCC("Swit");
// While it is listed here the code 'VTS!' stays taken, so no new command may reuse it.
inline constexpr FourCharCode kObsoleteNibItemCommand = FourCC("VTS!");
inline constexpr FourCharCode kToggleQueueWindowCommand = FourCC("NQWi");
inline constexpr FourCharCode kToggleFloaterCommand = FourCC("ShFl");
inline constexpr FourCharCode kInspectorCommand = FourCC("Insp");
// 'View' means the log alone. Server activity, view options and download details have their own
// codes, 'VSAc', 'Vopt' and 'Vdet', so this one must not be matched as a prefix or a general view
// command.
inline constexpr FourCharCode kViewLogCommand = FourCC("View");
inline constexpr FourCharCode kRevealLogFileCommand = FourCC("RFLo");
inline constexpr FourCharCode kViewServerActivityCommand = FourCC("VSAc");
inline constexpr FourCharCode kViewOptionsCommand = FourCC("Vopt");
inline constexpr FourCharCode kGetInfoCommand = FourCC("GtIf");
inline constexpr FourCharCode kOpenDownloadFolderCommand = FourCC("ODFo");
inline constexpr FourCharCode kOpenUploadFolderCommand = FourCC("OUFo");
inline constexpr FourCharCode kScheduleCommand = FourCC("Sche");
// The general connect command. Connecting to a host or to a favourite is sent as 'CoH%' or 'CFa!',
// which a handler of this code does not receive.
inline constexpr FourCharCode kConnectCommand = FourCC("Conn");
inline constexpr FourCharCode kBandwidthCommand = FourCC("Band");
// The slider and the slider item differ in the last character only, '+' against '!', so all four
// characters have to be compared.
inline constexpr FourCharCode kBandwidthSliderCommand = FourCC("BwC+");
inline constexpr FourCharCode kBandwidthSliderItemCommand = FourCC("BwC!");
inline constexpr FourCharCode kToolbarSwitchCommand = FourCC("MtbS");

// Downloads and uploads: the main list's selection.
inline constexpr FourCharCode kNewCommand = FourCC("New ");
// Differs from kNewCommand only in its fourth character, which is a space there. Trimming codes to
// text or comparing three letters would merge the two commands.
inline constexpr FourCharCode kNewItemCommand = FourCC("New+");
inline constexpr FourCharCode kAddFilesFromURLCommand = FourCC("AurS");
inline constexpr FourCharCode kEditCommand = FourCC("Edit");
// The last letter tells the families apart: 'StaD' and 'StoD' act on downloads, 'Star' and 'Stop'
// on the queue, 'StaU' and 'StoU' on the upload queue. Mixing them up still compiles, so check the
// ending when wiring a control.
inline constexpr FourCharCode kStartCommand = FourCC("StaD");
inline constexpr FourCharCode kStopCommand = FourCC("StoD");
inline constexpr FourCharCode kHoldCommand = FourCC("HolD");
inline constexpr FourCharCode kQueueCommand = FourCC("QDow");
inline constexpr FourCharCode kShiftUpCommand = FourCC("DSUp");
// The five-step variants put the digit 5 in place of the last letter: 'DSUp' becomes 'DSU5' and
// 'DSDo' becomes 'DSD5'.
inline constexpr FourCharCode kShiftUpFiveCommand = FourCC("DSU5");
inline constexpr FourCharCode kShiftDownCommand = FourCC("DSDo");
inline constexpr FourCharCode kShiftDownFiveCommand = FourCC("DSD5");
inline constexpr FourCharCode kViewDetailsCommand = FourCC("Vdet");
inline constexpr FourCharCode kCopyURLCommand = FourCC("CuRl");
// Three codes begin with 'RF' and are unrelated in effect: 'RFin' reveals a file, 'RFLo' reveals
// the log file and 'RFFl' refreshes.
inline constexpr FourCharCode kRevealCommand = FourCC("RFin");
inline constexpr FourCharCode kOpenWithCommand = FourCC("Owif");
inline constexpr FourCharCode kSendToCommand = FourCC("CtFi");
inline constexpr FourCharCode kSendSelectedFileCommand = FourCC("SeSf");
inline constexpr FourCharCode kDirectTransferCommand = FourCC("DirT");
// The three priority codes are consecutive numbers, because only their last character changes,
// from '0' to '2'. Subtracting this one from a priority code gives 0, 1 or 2; the low byte alone
// gives the character values 0x30, 0x31 or 0x32.
inline constexpr FourCharCode kLowPriorityCommand = FourCC("Ze*0");
inline constexpr FourCharCode kNormalPriorityCommand = FourCC("Ze*1");
inline constexpr FourCharCode kHighPriorityCommand = FourCC("Ze*2");
inline constexpr FourCharCode kRemoveCommand = FourCC("Remo");
// A code of its own, so a handler can tell the toolbar's remove from kRemoveCommand; one that
// should answer to both has to list both.
inline constexpr FourCharCode kToolbarRemoveCommand = FourCC("TRem");
inline constexpr FourCharCode kMoveFinishedToTrashCommand = FourCC("MvTT");
inline constexpr FourCharCode kSendFilesCommand = FourCC("SnFi");

// Queues and clearing.
inline constexpr FourCharCode kToggleQueueCommand = FourCC("QTog");
inline constexpr FourCharCode kToggleUploadQueueCommand = FourCC("UQTg");
inline constexpr FourCharCode kStartQueueCommand = FourCC("Star");
inline constexpr FourCharCode kStopQueueCommand = FourCC("Stop");
inline constexpr FourCharCode kStartUploadQueueCommand = FourCC("StaU");
inline constexpr FourCharCode kStopUploadQueueCommand = FourCC("StoU");
// 'ClrQ', 'ClrC' and 'ClrE' differ in the last letter only. The third is kRemoveAllCommand, whose
// constant says remove while its code reads like the clear commands.
inline constexpr FourCharCode kClearQueueCommand = FourCC("ClrQ");
inline constexpr FourCharCode kClearInactiveCommand = FourCC("ClIn");
inline constexpr FourCharCode kClearCancelledCommand = FourCC("ClC*");
inline constexpr FourCharCode kClearContainerCommand = FourCC("ClrC");
inline constexpr FourCharCode kRemoveAllCommand = FourCC("ClrE");
inline constexpr FourCharCode kClearAllFiltersCommand = FourCC("ClAf");
inline constexpr FourCharCode kClearHistoryCommand = FourCC("C!Hi");

// Hosts and favourites.
inline constexpr FourCharCode kConnectToHostCommand = FourCC("CoH%");
inline constexpr FourCharCode kConnectFavouriteCommand = FourCC("CFa!");
// Connect, disconnect and edit change only the first letter before 'Fa!'. Rename does not follow
// the pattern: it is 'F!Re'.
inline constexpr FourCharCode kDisconnectFavouriteCommand = FourCC("DFa!");
inline constexpr FourCharCode kEditFavouriteCommand = FourCC("EFa!");
inline constexpr FourCharCode kRefreshCommand = FourCC("RFFl");
inline constexpr FourCharCode kDisconnectHostCommand = FourCC("DcFl");
// Written as a number because the last character lies outside ASCII. Its Mac Roman byte is 0xC4,
// whereas in a UTF-8 source the same character takes two bytes, and the literal would no longer be
// four bytes long.
inline constexpr FourCharCode kAddToMyServersCommand = 0x414D79C4;   // 'AMyƒ'
// Differs from the add command below in the third byte only, 0x52 ('R') here and 0x62 ('b') there.
// One wrong digit turns removing into adding. The last byte, 0xBF, is again a Mac Roman character.
inline constexpr FourCharCode kRemoveSensitiveCommand = 0x535352BF;  // 'SSRø'
inline constexpr FourCharCode kAddSensitiveCommand = 0x535362BF;     // 'SSbø'
inline constexpr FourCharCode kFavouriteCommand = FourCC("Favo");
inline constexpr FourCharCode kFavouriteMenuCommand = FourCC("FavM");
inline constexpr FourCharCode kRenameFavouriteCommand = FourCC("F!Re");
// In these four codes the first letter gives the action, 'R' to refresh and 'D' to disconnect, and
// the ending gives the hosts, 'Re' for address hosts and 'Rn' for Bonjour hosts. The ending alone
// decides nothing, since 'F!Re' renames a favourite.
inline constexpr FourCharCode kRefreshAddressHostsCommand = FourCC("R!Re");
inline constexpr FourCharCode kRefreshBonjourHostsCommand = FourCC("R!Rn");
inline constexpr FourCharCode kDisconnectAddressHostsCommand = FourCC("D!Re");
inline constexpr FourCharCode kDisconnectBonjourHostsCommand = FourCC("D!Rn");

// Sidebar folders and sections.
inline constexpr FourCharCode kNewFolderCommand = FourCC("QWNF");
inline constexpr FourCharCode kRenameFolderCommand = FourCC("RenF");
inline constexpr FourCharCode kRemoveFolderCommand = FourCC("RmFl");
inline constexpr FourCharCode kShareCommand = FourCC("Shar");
inline constexpr FourCharCode kUnshareCommand = FourCC("Unsh");
inline constexpr FourCharCode kSharingSettingsCommand = FourCC("ShrS");
inline constexpr FourCharCode kSetupFiltersCommand = FourCC("S!Fi");
inline constexpr FourCharCode kHideFileSharingCommand = FourCC("HiFS");
inline constexpr FourCharCode kHideMyUploadsCommand = FourCC("HiUp");
inline constexpr FourCharCode kHideMyServersCommand = FourCC("HiSe");
// Close to 'HiFS', which hides file sharing; the two part only at the fourth character.
inline constexpr FourCharCode kHideMyFiltersCommand = FourCC("HiFi");
inline constexpr FourCharCode kHideHistoryCommand = FourCC("HiHI");
inline constexpr FourCharCode kHideReceivedFilesCommand = FourCC("HiRf");
// Differs from the next code only in the case of its last letter, 0x65 against 0x45. A comparison
// that ignores case would hide the wrong section.
inline constexpr FourCharCode kHideRemoteCommand = FourCC("HiRe");
inline constexpr FourCharCode kHideRendezvousCommand = FourCC("HiRE");

// Dialogs.
inline constexpr FourCharCode kChooseCommand = FourCC("EDCh");
inline constexpr FourCharCode kAuthCommand = FourCC("Auth");
inline constexpr FourCharCode kDownloadNowCommand = FourCC("Down");
inline constexpr FourCharCode kRevealEditedCommand = FourCC("EdRv");
inline constexpr FourCharCode kEmailCommand = FourCC("Emal");
inline constexpr FourCharCode kToggleActivityCommand = FourCC("Togg");
// The only code outside the first group without a capital, so lower case alone does not mark a
// command as a system one. Checking none is a separate command, 'sNon'.
inline constexpr FourCharCode kSelectNoneCommand = FourCC("dsal");
inline constexpr FourCharCode kCheckNoneCommand = FourCC("sNon");

// Column options: one per optional column.
inline constexpr FourCharCode kShowStatusColumnCommand = FourCC("vSta");
// Column codes begin with a small 'v'. 'vTim' is the estimated time; the elapsed time is 'vEla'.
inline constexpr FourCharCode kShowEstimatedTimeColumnCommand = FourCC("vTim");
inline constexpr FourCharCode kShowRateColumnCommand = FourCC("vZep");
inline constexpr FourCharCode kShowURLColumnCommand = FourCC("vURl");
inline constexpr FourCharCode kShowSizeColumnCommand = FourCC("vSiz");
// Three columns are easy to confuse: 'vNOC' counts connections, 'vCnt' counts downloads and 'vCon'
// shows the connected-as name.
inline constexpr FourCharCode kShowConnectionCountColumnCommand = FourCC("vNOC");
inline constexpr FourCharCode kShowElapsedTimeColumnCommand = FourCC("vEla");
inline constexpr FourCharCode kShowPercentColumnCommand = FourCC("vPer");
inline constexpr FourCharCode kShowStartDateColumnCommand = FourCC("vSDa");
inline constexpr FourCharCode kShowEndDateColumnCommand = FourCC("vEDa");
inline constexpr FourCharCode kShowDownloadCountColumnCommand = FourCC("vCnt");
inline constexpr FourCharCode kShowReceivedDateColumnCommand = FourCC("vRec");
inline constexpr FourCharCode kShowConnectedAsColumnCommand = FourCC("vCon");
inline constexpr FourCharCode kShowRemoteHostColumnCommand = FourCC("vRem");

}  // namespace zl

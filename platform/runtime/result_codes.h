/*
 * Defines one integer result type and its named values, grouped by the area they belong to, so
 * that callers compare by name. System call failures reach these names through OSStatusFromErrno,
 * which produces only some of the File Manager group, while MessageQueue returns two of the
 * multiprocessing codes. The constants are inline, so many source files can include them and still
 * share one definition of each.
 */
#pragma once

#include <cstdint>

namespace zl {

// Results are OSStatus values as the design names them; 0 is success.
using OSStatus = std::int32_t;

// Test for failure with != noErr, not with < 0: kCFPropertyListReadCorruptError below is positive.
inline constexpr OSStatus noErr = 0;

// File Manager
inline constexpr OSStatus dirFulErr = -33;
// Also the result of an exhausted disk quota (EDQUOT), so the volume itself may still have free
// space.
inline constexpr OSStatus dskFulErr = -34;
inline constexpr OSStatus nsvErr = -35;
// The fallback of OSStatusFromErrno: it can stand for any errno without a case of its own, not
// just a failed transfer.
inline constexpr OSStatus ioErr = -36;
inline constexpr OSStatus bdNamErr = -37;
inline constexpr OSStatus fnOpnErr = -38;
inline constexpr OSStatus eofErr = -39;
inline constexpr OSStatus posErr = -40;
// Comes from EMFILE and ENFILE, so closing descriptors in this process may not be enough to clear
// it.
inline constexpr OSStatus tmfoErr = -42;
// From ENOENT, which the system also gives when a parent directory in the path is missing.
inline constexpr OSStatus fnfErr = -43;
inline constexpr OSStatus wPrErr = -44;
inline constexpr OSStatus fLckdErr = -45;
inline constexpr OSStatus vLckdErr = -46;
inline constexpr OSStatus fBsyErr = -47;
// Covers ENOTEMPTY as well as EEXIST, so after removing a directory it means that entries are left
// in it.
inline constexpr OSStatus dupFNErr = -48;
inline constexpr OSStatus opWrErr = -49;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus rfNumErr = -51;
// OSStatusFromErrno does not produce this one: EACCES and EPERM both become afpAccessDenied, which
// is the code to test after a file operation.
inline constexpr OSStatus permErr = -54;
inline constexpr OSStatus wrPermErr = -61;
// From ENOTDIR: a path component exists but is not a directory. A missing one gives fnfErr
// instead.
inline constexpr OSStatus dirNFErr = -120;
inline constexpr OSStatus memFullErr = -108;
inline constexpr OSStatus nilHandleErr = -109;
inline constexpr OSStatus userCanceledErr = -128;
inline constexpr OSStatus fidNotFound = -1300;
inline constexpr OSStatus notAFileErr = -1302;
inline constexpr OSStatus diffVolErr = -1303;
inline constexpr OSStatus afpAccessDenied = -5000;
inline constexpr OSStatus afpObjectTypeErr = -5025;
// An overlong name from the system (ENAMETOOLONG) arrives as this code and not as bdNamErr.
inline constexpr OSStatus errFSNameTooLong = -1412;

// Multiprocessing Services
inline constexpr OSStatus kMPTimeoutErr = -29275;
// MessageQueue returns this in preference to a message or a timeout once the queue is marked
// deleted.
inline constexpr OSStatus kMPDeletedErr = -29276;
inline constexpr OSStatus kMPInsufficientResourcesErr = -29298;
inline constexpr OSStatus kMPInvalidIDErr = -29299;

// Carbon Event Manager
inline constexpr OSStatus eventAlreadyPostedErr = -9860;
inline constexpr OSStatus eventTargetBusyErr = -9861;
inline constexpr OSStatus eventClassInvalidErr = -9862;
inline constexpr OSStatus eventInternalErr = -9868;
inline constexpr OSStatus eventKindIncorrectErr = -9869;
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
inline constexpr OSStatus eventNotHandledErr = -9874;
inline constexpr OSStatus eventLoopTimedOutErr = -9875;
inline constexpr OSStatus eventLoopQuitErr = -9876;
inline constexpr OSStatus eventHandlerAlreadyInstalledErr = -9878;

// Control, window, nib and Data Browser (HIToolbox)
inline constexpr OSStatus errUnknownControl = -30584;
inline constexpr OSStatus errWindowPropertyNotFound = -5604;
inline constexpr OSStatus errInvalidWindowRef = -5600;
inline constexpr OSStatus kIBCarbonRuntimeCantFindObject = -10962;
inline constexpr OSStatus errDataBrowserItemNotFound = -4971;
inline constexpr OSStatus errDataBrowserItemNotAdded = -4975;
inline constexpr OSStatus errDataBrowserPropertyNotFound = -4972;
inline constexpr OSStatus errDataBrowserPropertyNotSupported = -4979;

// Apple Event Manager
inline constexpr OSStatus errAECoercionFail = -1700;
inline constexpr OSStatus errAEDescNotFound = -1701;
inline constexpr OSStatus errAECorruptData = -1702;
inline constexpr OSStatus errAEWrongDataType = -1703;
inline constexpr OSStatus errAENotAEDesc = -1704;
inline constexpr OSStatus errAEEventNotHandled = -1708;
inline constexpr OSStatus errAEHandlerNotFound = -1717;
inline constexpr OSStatus errAEParamMissed = -1715;
inline constexpr OSStatus errAETimeout = -1712;
inline constexpr OSStatus procNotFound = -600;
inline constexpr OSStatus connectionInvalid = -609;

// Keychain
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// Property lists and preferences
inline constexpr OSStatus kCFPropertyListReadCorruptError = 3840;

// Secure Transport
inline constexpr OSStatus errSSLProtocol = -9800;
inline constexpr OSStatus errSSLClosedAbort = -9806;
inline constexpr OSStatus errSSLXCertChainInvalid = -9807;
inline constexpr OSStatus errSSLBadCert = -9808;
inline constexpr OSStatus errSSLUnknownRootCert = -9812;
inline constexpr OSStatus errSSLNoRootCert = -9813;
inline constexpr OSStatus errSSLCertExpired = -9814;
inline constexpr OSStatus errSSLCertNotYetValid = -9815;
inline constexpr OSStatus errSSLHostNameMismatch = -9843;
// Our own: the server's certificate is not the one this host was pinned to.
inline constexpr OSStatus errSSLCertificateChanged = -9890;

// Core Foundation streams / generic
inline constexpr OSStatus unimpErr = -4;
inline constexpr OSStatus coreFoundationUnknownErr = -4960;

// Maps an errno value to the result code the design tests for, by name, in one place.
// Anything without a closer match becomes ioErr.
OSStatus OSStatusFromErrno(int err);

}  // namespace zl

/*
 * Translates errno values with one switch that folds related causes into a single code. The value
 * is passed in, so a caller must read errno before another call overwrites it.
 */
#include "platform/runtime/result_codes.h"

#include <cerrno>

namespace zl {

OSStatus OSStatusFromErrno(int err) {
    switch (err) {
        case 0:
            return noErr;
        case ENOENT:
            return fnfErr;
        case EEXIST:
        // A directory that still has entries is reported like a name already taken.
        case ENOTEMPTY:
            return dupFNErr;
        case ENOTDIR:
            return dirNFErr;
        case EISDIR:
            return notAFileErr;
        case EXDEV:
            return diffVolErr;
        case EACCES:
        case EPERM:
            return afpAccessDenied;
        case EROFS:
            return wPrErr;
        case ENOSPC:
        case EDQUOT:
            return dskFulErr;
        case EBUSY:
        case ETXTBSY:
            return fBsyErr;
        case ENAMETOOLONG:
            return errFSNameTooLong;
        case EINVAL:
            return paramErr;
        // The process's own descriptor limit and the system-wide one give the same code.
        case EMFILE:
        case ENFILE:
            return tmfoErr;
        case ENOMEM:
            return memFullErr;
        case ECANCELED:
            return userCanceledErr;
        default:
            return ioErr;
    }
}

}  // namespace zl

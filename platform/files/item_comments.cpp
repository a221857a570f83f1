/*
 * Sets, clears and reads a file's comment through the Linux extended-attribute calls, which follow
 * a symbolic link to its target. A missing attribute and a file system without attributes both
 * count as success, so callers see an error only for other failures.
 */
#include "platform/files/item_comments.h"

#include <sys/xattr.h>
#include <cerrno>

namespace zl {

namespace {

constexpr const char* kCommentAttribute = "user.xdg.comment";

bool IsUnsupported(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP;
}

}  // namespace

OSStatus SetItemComment(const std::filesystem::path& item, std::string_view text) {
    const int result =
        text.empty() ? ::removexattr(item.c_str(), kCommentAttribute)
                     : ::setxattr(item.c_str(), kCommentAttribute, text.data(), text.size(), 0);
    // Removing a comment that was not there already gives the wanted state, so ENODATA is success
    // for an empty text alone.
    if (result == 0 || IsUnsupported(errno) || (text.empty() && errno == ENODATA)) {
        return noErr;
    }
    return OSStatusFromErrno(errno);
}

OSStatus CopyItemComment(const std::filesystem::path& item, std::string& text) {
    text.clear();
    for (;;) {
        const ssize_t size = ::getxattr(item.c_str(), kCommentAttribute, nullptr, 0);
        if (size < 0) {
            return (errno == ENODATA || IsUnsupported(errno)) ? noErr : OSStatusFromErrno(errno);
        }
        text.resize(static_cast<size_t>(size));
        const ssize_t read = ::getxattr(item.c_str(), kCommentAttribute, text.data(), text.size());
        if (read >= 0) {
            // The comment may have shrunk since it was measured: 5 bytes measured and 3 read
            // leaves a text of 3.
            text.resize(static_cast<size_t>(read));
            return noErr;
        }
        if (errno != ERANGE) {  // ERANGE: the comment grew in between; ask again
            text.clear();
            return OSStatusFromErrno(errno);
        }
    }
}

}  // namespace zl

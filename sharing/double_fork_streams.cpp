/*
 * Stores and reads a file as one sequence, the resource part first and the data fork after it. The
 * writer keeps the resource part in memory and stores it again as a whole on each write, then
 * places data by its offset in the sequence. The reader loads the resource part when it opens and
 * then follows the descriptor's own position. Each stream opens once, and its status decides which
 * calls are accepted. A writer opened on a file with contents needs SetCurrentOffset before its
 * first Write, with 0 to start over, so that the old resource bytes are cut to match.
 */
#include "sharing/double_fork_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/toolbox_helpers.h"

namespace zl {
namespace {

// Opens a regular file without following a link at its end; a FIFO or device would block or
// misbehave, so anything else is refused with EINVAL.
net::UniqueFd OpenRegularFile(const std::filesystem::path& file, int flags, int& error) {
    // O_NONBLOCK serves only the opening: F_SETFL below replaces the status flags and so clears it
    // again. The mode 0600 applies only when O_CREAT makes a new file.
    net::UniqueFd fd(::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        error = errno;
        return fd;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
        return net::UniqueFd();
    }
    ::fcntl(fd.Get(), F_SETFL, flags & O_APPEND);
    return fd;
}

// The errors that mean "the attribute cannot live here", as opposed to a failing disk.
bool AttributeDoesNotFit(int error) {
    // StoreResource drops the resource part for these and the transfer goes on; any other error,
    // such as EIO, ends the stream.
    return error == ENOSPC || error == E2BIG || error == ERANGE || error == ENOTSUP ||
           error == EOPNOTSUPP || error == EDQUOT || error == EPERM;
}

std::int64_t FileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

}  // namespace

std::string ReadResourceAttribute(int fd) {
    // The first call, with no buffer, only asks for the length. If the value grows before the
    // second call, that one fails and the result is empty; if it shrinks, the resize below cuts
    // off the unused zeros.
    const ssize_t size = ::fgetxattr(fd, kResourceAttributeName, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, kResourceAttributeName, value.data(), value.size());
    if (got < 0) {
        return {};
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

std::int64_t ResourceAttributeSize(const std::filesystem::path& file) {
    const net::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd ? static_cast<std::int64_t>(ReadResourceAttribute(fd.Get()).size()) : 0;
}

// --- Writing -------------------------------------------------------------------------------

DoubleForkWriteStream::DoubleForkWriteStream(std::filesystem::path file, std::int64_t rsrcForkSize)
    : file_(std::move(file)), usingDataFork_(rsrcForkSize == 0), rsrcForkSize_(rsrcForkSize) {}

std::unique_ptr<DoubleForkWriteStream> DoubleForkWriteStream::Create(
    const std::filesystem::path& file, std::int64_t rsrcForkSize) {
    if (file.empty() || rsrcForkSize < 0) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<DoubleForkWriteStream>(new DoubleForkWriteStream(file, rsrcForkSize));
}

bool DoubleForkWriteStream::Open() {
    if (status_ != ForkStreamStatus::kNotOpen) {
        return false;
    }
    int error = 0;
    // There is no O_TRUNC, since a resumed transfer needs what the file already holds.
    fd_ = OpenRegularFile(file_, O_WRONLY | O_CREAT, error);
    if (!fd_) {
        Fail(error);
        return false;
    }
    status_ = ForkStreamStatus::kOpen;
    // A part of 65536 bytes is still tried, one of 65537 is dropped without trying.
    if (rsrcForkSize_ > kMaxResourceAttributeBytes) {
        DropResource("larger than an extended attribute can hold");
    } else if (rsrcForkSize_ > 0) {
        // Loads what an earlier transfer stored, so that a resume can extend it; SetCurrentOffset
        // cuts it to the resume point.
        resource_ = ReadResourceAttribute(fd_.Get());
    }
    return true;
}

void DoubleForkWriteStream::Close() {
    fd_.Reset();
    // An error status survives closing, so the caller can still ask for it afterwards.
    if (status_ == ForkStreamStatus::kOpen) {
        status_ = ForkStreamStatus::kClosed;
    }
}

ssize_t DoubleForkWriteStream::Write(const void* bytes, std::size_t length) {
    if (status_ != ForkStreamStatus::kOpen) {
        return -1;
    }
    const ssize_t written =
        usingDataFork_ ? WriteData(bytes, length) : WriteResource(bytes, length);
    if (written > 0) {
        currentOffset_ += written;
    }
    // With a resource part of 100 bytes and the offset at 90, a write of 30 takes 10 and switches
    // here. The caller's next write, of the other 20, starts at byte 0 of the data fork.
    if (!usingDataFork_ && currentOffset_ >= rsrcForkSize_) {
        usingDataFork_ = true;
    }
    return written;
}

ssize_t DoubleForkWriteStream::WriteData(const void* bytes, std::size_t length) {
    ssize_t written;
    do {
        // The position is computed for each write instead of relying on the descriptor's, so the
        // resource size has to come off: offset 250 with a resource part of 100 is byte 150 of the
        // file.
        written = ::pwrite(fd_.Get(), bytes, length, currentOffset_ - rsrcForkSize_);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        Fail(errno);
    }
    return written;
}

ssize_t DoubleForkWriteStream::WriteResource(const void* bytes, std::size_t length) {
    const auto room = static_cast<std::size_t>(rsrcForkSize_ - currentOffset_);
    const std::size_t count = std::min(length, room);
    // Dropped bytes are still counted as taken, which keeps the offsets in step with the sender's.
    if (resourceDropped_) {
        return static_cast<ssize_t>(count);
    }
    resource_.append(static_cast<const char*>(bytes), count);
    // StoreResource also returns false when it drops the part, and `resource_` is then empty.
    // Testing the flag here keeps the resize below from subtracting `count` from 0.
    if (StoreResource() || resourceDropped_) {
        return static_cast<ssize_t>(count);
    }
    resource_.resize(resource_.size() - count);
    return -1;
}

bool DoubleForkWriteStream::StoreResource() {
    // Setting an extended attribute replaces its whole value, so there is no appending. An empty
    // part is stored as no attribute, and ENODATA then means it was already absent.
    const int stored = resource_.empty() ? ::fremovexattr(fd_.Get(), kResourceAttributeName)
                                         : ::fsetxattr(fd_.Get(), kResourceAttributeName,
                                                       resource_.data(), resource_.size(), 0);
    if (stored == 0 || (resource_.empty() && errno == ENODATA)) {
        return true;
    }
    if (AttributeDoesNotFit(errno)) {
        DropResource(std::strerror(errno));
    } else {
        Fail(errno);
    }
    return false;
}

void DoubleForkWriteStream::DropResource(const std::string& why) {
    // Nothing resets this flag, so the later resource bytes of this stream are only counted.
    resourceDropped_ = true;
    resource_.clear();
    ::fremovexattr(fd_.Get(), kResourceAttributeName);
    PostLogMessage("The resource part of \"" + file_.string() + "\" was not kept (" + why +
                   "): Linux files have no resource fork\r");
}

std::int64_t DoubleForkWriteStream::HeldBytes() const {
    const std::int64_t data = fd_ ? FileSize(fd_.Get()) : -1;
    if (data < 0) {
        return -1;
    }
    // A dropped part counts in full: with a resource part of 100 and 500 data bytes the result is
    // 600. If 40 resource bytes are kept and there is no data yet, it is 40.
    const bool wholeResource = resourceDropped_ || rsrcForkSize_ == 0;
    return data + (wholeResource ? rsrcForkSize_ : static_cast<std::int64_t>(resource_.size()));
}

bool DoubleForkWriteStream::SetCurrentOffset(std::int64_t offset) {
    if (status_ != ForkStreamStatus::kOpen || offset < 0) {
        return false;
    }
    // With a resource part of 100, offset 250 keeps 100 resource and 150 data bytes, while offset
    // 60 keeps 60 and empties the data fork. The reported offset moves only once both cuts have
    // succeeded.
    const std::int64_t resourcePart = std::min(offset, rsrcForkSize_);
    if (!CutResource(resourcePart) || !CutDataFork(offset - resourcePart)) {
        return false;
    }
    currentOffset_ = offset;
    usingDataFork_ = offset >= rsrcForkSize_;
    return true;
}

bool DoubleForkWriteStream::CutResource(std::int64_t size) {
    if (resourceDropped_ || rsrcForkSize_ == 0) {
        return true;
    }
    const auto held = static_cast<std::int64_t>(resource_.size());
    if (held == size) {
        return true;
    }
    // `size` is above 0 here, because two zeros already matched above.
    if (held == 0) {
        // Dropped by an earlier connection, which said so in the log.
        resourceDropped_ = true;
        return true;
    }
    if (held < size) {
        return false;
    }
    resource_.resize(static_cast<std::size_t>(size));
    return StoreResource() || resourceDropped_;
}

bool DoubleForkWriteStream::CutDataFork(std::int64_t size) {
    const std::int64_t held = FileSize(fd_.Get());
    // Also catches the -1 of a failed FileSize. The stream stays open, so the caller may try a
    // smaller offset.
    if (held < size) {
        return false;
    }
    if (held > size && ::ftruncate(fd_.Get(), size) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

void DoubleForkWriteStream::Fail(int error) {
    error_ = error;
    status_ = ForkStreamStatus::kError;
}

std::unique_ptr<DoubleForkWriteStream> CreateDoubleForkWriteStream(
    const std::filesystem::path& file, std::int64_t rsrcSize) {
    return DoubleForkWriteStream::Create(file, rsrcSize);
}

// --- Reading -------------------------------------------------------------------------------

std::unique_ptr<DoubleForkStream> DoubleForkStream::Create(const std::filesystem::path& file) {
    if (file.empty()) {
        return nullptr;
    }
    return std::unique_ptr<DoubleForkStream>(new DoubleForkStream(file));
}

bool DoubleForkStream::Open() {
    if (status_ != ForkStreamStatus::kNotOpen) {
        return false;
    }
    fd_ = OpenRegularFile(file_, O_RDONLY, error_);
    if (!fd_) {
        status_ = ForkStreamStatus::kError;
        return false;
    }
    resource_ = ReadResourceAttribute(fd_.Get());
    // Without a resource part, reading starts in the data fork.
    usingDataFork_ = resource_.empty();
    status_ = ForkStreamStatus::kOpen;
    return true;
}

void DoubleForkStream::Close() {
    fd_.Reset();
    if (status_ == ForkStreamStatus::kOpen || status_ == ForkStreamStatus::kAtEnd) {
        status_ = ForkStreamStatus::kClosed;
    }
}

ssize_t DoubleForkStream::Read(void* buffer, std::size_t length) {
    if (status_ == ForkStreamStatus::kAtEnd) {
        return 0;
    }
    if (status_ != ForkStreamStatus::kOpen) {
        return -1;
    }
    char* out = static_cast<char*>(buffer);
    // With 10 resource bytes left and room for 16, the first 10 come from memory and the other 6
    // from the file.
    std::size_t total = usingDataFork_ ? 0 : ReadResource(out, length);
    // A read of length 0 returns here too, so it is not mistaken for the end.
    if (total == length) {
        return static_cast<ssize_t>(total);
    }
    const ssize_t data = ReadData(out + total, length - total);
    if (data < 0) {
        // Resource bytes already copied are handed over first; the error status makes the next
        // Read return -1.
        return total > 0 ? static_cast<ssize_t>(total) : -1;
    }
    total += static_cast<std::size_t>(data);
    if (total == 0 && length > 0) {
        status_ = ForkStreamStatus::kAtEnd;
    }
    return static_cast<ssize_t>(total);
}

std::size_t DoubleForkStream::ReadResource(char* buffer, std::size_t length) {
    // resourcePosition_ must not pass the size, or this unsigned subtraction would wrap;
    // SetCurrentOffset clamps it for that reason.
    const std::size_t count = std::min(length, resource_.size() - resourcePosition_);
    std::memcpy(buffer, resource_.data() + resourcePosition_, count);
    resourcePosition_ += count;
    if (resourcePosition_ == resource_.size()) {
        usingDataFork_ = true;
    }
    return count;
}

ssize_t DoubleForkStream::ReadData(char* buffer, std::size_t length) {
    ssize_t got;
    do {
        got = ::read(fd_.Get(), buffer, length);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
        status_ = ForkStreamStatus::kError;
    }
    return got;
}

std::int64_t DoubleForkStream::CurrentOffset() const {
    if (!usingDataFork_) {
        return static_cast<std::int64_t>(resourcePosition_);
    }
    // The descriptor's position is the only record of progress in the data fork. With a resource
    // part of 10 and 6 data bytes read, the result is 16.
    const off_t data = fd_ ? ::lseek(fd_.Get(), 0, SEEK_CUR) : 0;
    return ResourceForkSize() + std::max<off_t>(data, 0);
}

bool DoubleForkStream::SetCurrentOffset(std::int64_t offset) {
    if (!fd_ || offset < 0) {
        return false;
    }
    const std::int64_t resourceSize = ResourceForkSize();
    // An offset inside the resource part rewinds the data fork to 0, so that reading on from the
    // resource part meets its first byte. Seeking comes first, so a failed seek leaves the
    // resource position as it was.
    const std::int64_t dataOffset = std::max<std::int64_t>(offset - resourceSize, 0);
    if (::lseek(fd_.Get(), dataOffset, SEEK_SET) < 0) {
        return false;
    }
    resourcePosition_ = static_cast<std::size_t>(std::min(offset, resourceSize));
    usingDataFork_ = offset >= resourceSize;
    // Moving away from the end makes Read work again; an error status is not lifted.
    if (status_ == ForkStreamStatus::kAtEnd) {
        status_ = ForkStreamStatus::kOpen;
    }
    return true;
}

}  // namespace zl

#pragma once

// A Mac file travels as one byte sequence: its resource fork, then its data fork. Linux files
// have one fork, so the resource part is kept in the extended attribute "user.zephlow.rsrc"
// when it fits and the file system has extended attributes; otherwise it is dropped with one
// log line and only the data fork is kept. Offsets always count both parts, so a sender that
// announces a resource part resumes at the right byte either way.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/net/socket.h"

namespace zl {

inline constexpr const char* kResourceAttributeName = "user.zephlow.rsrc";
// The largest value Linux lets an extended attribute hold; most file systems hold less.
inline constexpr std::int64_t kMaxResourceAttributeBytes = 65536;

enum class ForkStreamStatus { kNotOpen, kOpen, kAtEnd, kClosed, kError };

// The resource part a file holds, none when it has none or the attribute cannot be read.
std::string ReadResourceAttribute(int fd);
// The size of a file's resource part, 0 when it has none; a link is not followed.
std::int64_t ResourceAttributeSize(const std::filesystem::path& file);

// Writes a received byte sequence into a file: the first `rsrcForkSize` bytes to the resource
// part, every later byte to the end of the file. Links are never followed and only regular
// files are written.
class DoubleForkWriteStream {
  public:
    // Nothing for an empty path or a negative size. The file is touched only by Open.
    static std::unique_ptr<DoubleForkWriteStream> Create(const std::filesystem::path& file,
                                                         std::int64_t rsrcForkSize);

    // Opens the file, creating it. The reported offset stays 0 whatever the file holds until
    // SetCurrentOffset moves it; every write lands at the reported offset, so nothing another
    // writer added can shift it.
    bool Open();
    void Close();
    bool HasSpaceAvailable() const { return status_ == ForkStreamStatus::kOpen; }
    // The bytes taken, -1 on failure. A write that reaches the end of the resource part
    // returns a short count; the rest goes to the data fork on the next write.
    ssize_t Write(const void* bytes, std::size_t length);
    ForkStreamStatus Status() const { return status_; }
    // The errno of the failure, 0 without one.
    int Error() const { return error_; }

    std::int64_t CurrentOffset() const { return currentOffset_; }
    // What the file holds of the sequence: its data fork and the resource part kept (all of it
    // when the part was dropped); -1 when the file cannot be read.
    std::int64_t HeldBytes() const;
    // Moves to a resume point of the open stream. What the file holds beyond it is cut off, so
    // bytes written after the last checkpoint are not kept twice; false for a point beyond what
    // the file holds, since the bytes in between would be missing.
    bool SetCurrentOffset(std::int64_t offset);

    bool UsingDataFork() const { return usingDataFork_; }
    bool ResourceDropped() const { return resourceDropped_; }

  private:
    DoubleForkWriteStream(std::filesystem::path file, std::int64_t rsrcForkSize);
    ssize_t WriteData(const void* bytes, std::size_t length);
    ssize_t WriteResource(const void* bytes, std::size_t length);
    bool StoreResource();
    void DropResource(const std::string& why);
    bool CutDataFork(std::int64_t size);
    bool CutResource(std::int64_t size);
    void Fail(int error);

    std::filesystem::path file_;
    net::UniqueFd fd_;
    ForkStreamStatus status_ = ForkStreamStatus::kNotOpen;
    int error_ = 0;
    bool usingDataFork_;
    bool resourceDropped_ = false;
    std::int64_t rsrcForkSize_;
    std::int64_t currentOffset_ = 0;
    // What the resource attribute holds, kept so each write stores the whole value again.
    std::string resource_;
};

// The stream for a received file's "data", not opened yet; none for an empty path or a
// negative size.
std::unique_ptr<DoubleForkWriteStream> CreateDoubleForkWriteStream(
    const std::filesystem::path& file, std::int64_t rsrcSize);

// Reads a file as one byte sequence: its resource part, then its data fork. A read goes on from
// the resource part into the data fork, so it returns 0 only at the real end.
class DoubleForkStream {
  public:
    static std::unique_ptr<DoubleForkStream> Create(const std::filesystem::path& file);

    // Opens the file (links refused) and reads the size of its resource part.
    bool Open();
    void Close();
    // The count, 0 at the end, -1 on failure.
    ssize_t Read(void* buffer, std::size_t length);
    bool HasBytesAvailable() const { return status_ == ForkStreamStatus::kOpen; }
    ForkStreamStatus Status() const { return status_; }
    int Error() const { return error_; }

    std::int64_t ResourceForkSize() const { return static_cast<std::int64_t>(resource_.size()); }
    bool UsingDataFork() const { return usingDataFork_; }
    // The position in the combined sequence.
    std::int64_t CurrentOffset() const;
    bool SetCurrentOffset(std::int64_t offset);

  private:
    explicit DoubleForkStream(std::filesystem::path file) : file_(std::move(file)) {}
    std::size_t ReadResource(char* buffer, std::size_t length);
    ssize_t ReadData(char* buffer, std::size_t length);

    std::filesystem::path file_;
    net::UniqueFd fd_;
    ForkStreamStatus status_ = ForkStreamStatus::kNotOpen;
    int error_ = 0;
    bool usingDataFork_ = false;
    std::string resource_;
    std::size_t resourcePosition_ = 0;
};

}  // namespace zl

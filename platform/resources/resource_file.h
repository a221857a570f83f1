#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// The Resource Manager's codes for a damaged map and a missing resource.
inline constexpr OSStatus mapReadErr = -199;
inline constexpr OSStatus resNotFound = -192;

struct Resource {
    FourCharCode type = 0;
    std::int16_t id = 0;
    std::optional<std::string> name;  // none: the resource has no name (not even an empty one)
    std::uint8_t attributes = 0;
    Bytes data;
};

// A classic resource file kept in a file's data fork: read whole, changed in memory, written
// back whole with an atomic replace. The layout is the Resource Manager's (big-endian header,
// data area, map with type list, reference lists and name list); resources this program does
// not touch are written back with their data, names and attributes.
class ResourceFile {
  public:
    // The resources of `bytes`; an empty input is an empty file. mapReadErr when the header or
    // map points outside the bytes or is inconsistent.
    static OSStatus Parse(const Bytes& bytes, ResourceFile& out);
    // fnfErr when the file is missing; else as Parse.
    static OSStatus Read(const std::filesystem::path& file, ResourceFile& out);

    const Resource* Find(FourCharCode type, std::int16_t id) const;
    // False when there was none.
    bool Remove(FourCharCode type, std::int16_t id);
    // Replaces a resource of the same type and ID.
    void Add(Resource resource);
    const std::vector<Resource>& Resources() const { return resources_; }

    Bytes Serialize() const;
    OSStatus Write(const std::filesystem::path& file) const;

  private:
    std::vector<Resource> resources_;  // in the order they were read or added
    std::uint16_t mapAttributes_ = 0;
};

}  // namespace zl

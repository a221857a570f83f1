/*
 * Turns resource-file bytes into a list of resources and back. Parse walks the header, map, type
 * list and reference lists, and ReadReference follows each reference to its name and data. Find,
 * Remove and Add work on the list in memory. Serialize lays the whole file out afresh from that
 * list, so offsets from the bytes once read are not kept. Read and Write connect this to the disk,
 * and a change reaches the file only through Write.
 */
#include "platform/resources/resource_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

#include "platform/files/atomic_file.h"

namespace zl {

namespace {

constexpr std::size_t kHeaderSize = 16;
// Header plus the areas reserved for the system and the application, as files are laid out.
constexpr std::size_t kDataStart = 256;
// The fixed part of the map: 16 bytes of header copy, 4 + 2 bytes written as zero, then the
// attributes, type list offset and name list offset at 2 bytes each, 28 in all.
constexpr std::size_t kTypeListOffset = 28;
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kReferenceSize = 12;
constexpr std::uint16_t kNoName = 0xFFFF;

// Big-endian reads at byte offsets. Only Has checks bounds; the other methods go straight to the
// bytes, so a range must pass Has first. The bytes are referred to, not copied, and must outlive
// the reader.
class Reader {
  public:
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
    bool Has(std::size_t offset, std::size_t length) const {
        // Subtracting, rather than adding offset and length, keeps a huge length from wrapping
        // round and passing.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint32_t U8(std::size_t offset) const { return bytes_[offset]; }
    std::uint32_t U16(std::size_t offset) const { return U8(offset) << 8 | U8(offset + 1); }
    std::uint32_t U24(std::size_t offset) const { return U8(offset) << 16 | U16(offset + 1); }
    std::uint32_t U32(std::size_t offset) const { return U16(offset) << 16 | U16(offset + 2); }
    Bytes Slice(std::size_t offset, std::size_t length) const {
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }

  private:
    const Bytes& bytes_;
};

// Keeps the low 8 bits, which lets the wider writers pass shifted values unmasked: PutU16 of
// 0x1234 appends 0x12, then 0x34.
void PutU8(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
}
void PutU16(Bytes& out, std::uint32_t v) {
    PutU8(out, v >> 8);
    PutU8(out, v);
}
void PutU24(Bytes& out, std::uint32_t v) {
    PutU8(out, v >> 16);
    PutU16(out, v);
}
void PutU32(Bytes& out, std::uint32_t v) {
    PutU16(out, v >> 16);
    PutU16(out, v);
}
void SetU32(Bytes& out, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
}

struct MapLayout {
    std::size_t dataStart = 0;
    std::size_t dataLength = 0;
    std::size_t mapStart = 0;
    std::size_t mapLength = 0;
};

// A reference holds the ID at 0, the name offset at 2, the attributes at 4 and a 24-bit data
// offset at 5; its last four bytes are not read. The result is none when the reference, name or
// data runs out of bounds, and Parse then rejects the whole file.
std::optional<Resource> ReadReference(const Reader& in, const MapLayout& layout,
                                      std::size_t reference, std::size_t nameList,
                                      FourCharCode type) {
    if (!in.Has(reference, kReferenceSize)) {
        return std::nullopt;
    }
    Resource resource;
    resource.type = type;
    resource.id = static_cast<std::int16_t>(in.U16(reference));
    resource.attributes = static_cast<std::uint8_t>(in.U8(reference + 4));
    const std::uint32_t nameOffset = in.U16(reference + 2);
    if (nameOffset != kNoName) {
        const std::size_t at = nameList + nameOffset;
        if (!in.Has(at, 1) || !in.Has(at + 1, in.U8(at))) {
            return std::nullopt;
        }
        const Bytes name = in.Slice(at + 1, in.U8(at));
        resource.name = std::string(name.begin(), name.end());
    }
    // The offset counts from the data area and leads to a 4-byte length with the data behind it.
    // Both must end inside the data area, not just inside the file, or bytes of the map could be
    // taken for data.
    const std::size_t dataAt = layout.dataStart + in.U24(reference + 5);
    if (!in.Has(dataAt, 4) || dataAt + 4 > layout.dataStart + layout.dataLength) {
        return std::nullopt;
    }
    const std::size_t length = in.U32(dataAt);
    if (!in.Has(dataAt + 4, length) || dataAt + 4 + length > layout.dataStart + layout.dataLength) {
        return std::nullopt;
    }
    resource.data = in.Slice(dataAt + 4, length);
    return resource;
}

}  // namespace

OSStatus ResourceFile::Parse(const Bytes& bytes, ResourceFile& out) {
    // Cleared first, so a failure leaves the caller an empty file and not its old contents.
    out = ResourceFile();
    if (bytes.empty()) {
        return noErr;
    }
    const Reader in(bytes);
    if (!in.Has(0, kHeaderSize)) {
        return mapReadErr;
    }
    // The header stores data start, map start, data length and map length, while MapLayout pairs
    // each start with its length, hence the offsets 0, 8, 4, 12.
    const MapLayout layout{in.U32(0), in.U32(8), in.U32(4), in.U32(12)};
    if (!in.Has(layout.dataStart, layout.dataLength) ||
        !in.Has(layout.mapStart, layout.mapLength) || layout.mapLength < kTypeListOffset ||
        !in.Has(layout.mapStart, kTypeListOffset)) {
        return mapReadErr;
    }
    ResourceFile file;
    file.mapAttributes_ = static_cast<std::uint16_t>(in.U16(layout.mapStart + 22));
    const std::size_t typeList = layout.mapStart + in.U16(layout.mapStart + 24);
    const std::size_t nameList = layout.mapStart + in.U16(layout.mapStart + 26);
    if (!in.Has(typeList, 2)) {
        return mapReadErr;
    }
    // Counts are stored less one, and the mask turns 0xFFFF into 0 types instead of 65536. The
    // reference count below has no mask, so a listed type has at least one reference.
    const std::size_t typeCount = (in.U16(typeList) + 1) & 0xFFFF;
    for (std::size_t t = 0; t < typeCount; ++t) {
        const std::size_t entry = typeList + 2 + t * kTypeEntrySize;
        if (!in.Has(entry, kTypeEntrySize)) {
            return mapReadErr;
        }
        const FourCharCode type = in.U32(entry);
        const std::size_t count = in.U16(entry + 4) + 1;
        // This offset counts from the type list, not from the start of the map.
        const std::size_t references = typeList + in.U16(entry + 6);
        for (std::size_t r = 0; r < count; ++r) {
            std::optional<Resource> resource =
                ReadReference(in, layout, references + r * kReferenceSize, nameList, type);
            if (!resource) {
                return mapReadErr;
            }
            // A map listing one type and ID twice answers with the first, as the system's did.
            if (!file.Find(resource->type, resource->id)) {
                file.resources_.push_back(std::move(*resource));
            }
        }
    }
    out = std::move(file);
    return noErr;
}

OSStatus ResourceFile::Read(const std::filesystem::path& path, ResourceFile& out) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        // A file that exists but did not open reports errno, or EACCES when errno is zero.
        return std::filesystem::exists(path) ? OSStatusFromErrno(errno ? errno : EACCES) : fnfErr;
    }
    const Bytes bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (stream.bad()) {
        return ioErr;
    }
    return Parse(bytes, out);
}

// The pointer leads into the list, so a later Add or Remove can leave it dangling.
const Resource* ResourceFile::Find(FourCharCode type, std::int16_t id) const {
    for (const Resource& resource : resources_) {
        if (resource.type == type && resource.id == id) {
            return &resource;
        }
    }
    return nullptr;
}

bool ResourceFile::Remove(FourCharCode type, std::int16_t id) {
    const auto found = std::find_if(resources_.begin(), resources_.end(), [&](const Resource& r) {
        return r.type == type && r.id == id;
    });
    if (found == resources_.end()) {
        return false;
    }
    resources_.erase(found);
    return true;
}

// A replaced resource moves to the end of the list, which can change the order Serialize writes.
void ResourceFile::Add(Resource resource) {
    Remove(resource.type, resource.id);
    resources_.push_back(std::move(resource));
}

Bytes ResourceFile::Serialize() const {
    // Types in order of first appearance; each type's references together.
    std::vector<FourCharCode> types;
    std::map<FourCharCode, std::vector<const Resource*>> byType;
    for (const Resource& resource : resources_) {
        if (!byType.contains(resource.type)) {
            types.push_back(resource.type);
        }
        byType[resource.type].push_back(&resource);
    }

    Bytes data;
    Bytes names;
    Bytes references;
    for (const FourCharCode type : types) {
        for (const Resource* resource : byType[type]) {
            PutU16(references, static_cast<std::uint16_t>(resource->id));
            if (resource->name) {
                const std::size_t length = std::min<std::size_t>(resource->name->size(), 255);
                // Taken before the length byte is appended, so the offset points at that byte,
                // where ReadReference looks for it.
                PutU16(references, static_cast<std::uint32_t>(names.size()));
                PutU8(names, static_cast<std::uint32_t>(length));
                names.insert(names.end(), resource->name->begin(),
                             resource->name->begin() + static_cast<std::ptrdiff_t>(length));
            } else {
                PutU16(references, kNoName);
            }
            PutU8(references, resource->attributes);
            PutU24(references, static_cast<std::uint32_t>(data.size()));
            // Four zero bytes fill the reference up to its 12: 2 + 2 + 1 + 3 + 4.
            PutU32(references, 0);
            PutU32(data, static_cast<std::uint32_t>(resource->data.size()));
            data.insert(data.end(), resource->data.begin(), resource->data.end());
        }
    }

    const std::size_t typeListLength = 2 + types.size() * kTypeEntrySize;
    Bytes map(kHeaderSize + 4 + 2);  // header copy, next-map handle, file reference
    PutU16(map, mapAttributes_);
    PutU16(map, kTypeListOffset);
    PutU16(map, static_cast<std::uint32_t>(kTypeListOffset + typeListLength + references.size()));
    PutU16(map, static_cast<std::uint32_t>(types.size() - 1));  // 0xFFFF for none
    // With two types the type list takes 2 + 2 * 8 = 18 bytes, so the first type's references
    // start at 18. If it has three, the second type's start at 18 + 3 * 12 = 54.
    std::size_t referenceOffset = typeListLength;
    for (const FourCharCode type : types) {
        PutU32(map, type);
        PutU16(map, static_cast<std::uint32_t>(byType[type].size() - 1));
        PutU16(map, static_cast<std::uint32_t>(referenceOffset));
        referenceOffset += byType[type].size() * kReferenceSize;
    }
    map.insert(map.end(), references.begin(), references.end());
    map.insert(map.end(), names.begin(), names.end());

    // Sized at once: GCC 12 at -O3 mistakes the growth of a 256-byte vector for a write
    // beyond it.
    const std::size_t mapStart = kDataStart + data.size();
    // One unnamed resource with 10 bytes of data makes a data area of 14, a map start of 256 + 14
    // = 270 and a map of 28 + 10 + 12 = 50, so 320 bytes in all.
    Bytes out(mapStart + map.size(), 0);
    std::copy(data.begin(), data.end(), out.begin() + kDataStart);
    std::copy(map.begin(), map.end(), out.begin() + static_cast<std::ptrdiff_t>(mapStart));
    // The map begins with a copy of the file's header.
    for (const std::size_t header : {std::size_t{0}, mapStart}) {
        // The headers must be set after the map is copied in, because its first 16 bytes are still
        // zeros and would overwrite the copy at mapStart.
        SetU32(out, header, kDataStart);
        SetU32(out, header + 4, static_cast<std::uint32_t>(mapStart));
        SetU32(out, header + 8, static_cast<std::uint32_t>(data.size()));
        SetU32(out, header + 12, static_cast<std::uint32_t>(map.size()));
    }
    return out;
}

OSStatus ResourceFile::Write(const std::filesystem::path& file) const {
    const Bytes bytes = Serialize();
    return WriteFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644);
}

}  // namespace zl

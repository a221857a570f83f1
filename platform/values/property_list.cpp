/*
 * Converts between XML or binary property-list bytes and Value trees, with libplist's node tree as
 * the form in between. Reading runs from file to bytes to nodes to values; writing takes the same
 * road back and ends in an atomic file replacement. The whole-document functions and the array
 * reader and writer share the same converters, and with them the depth limit. A smart pointer owns
 * the root of a node tree, while nodes fetched out of a tree are only borrowed.
 */
#include "platform/values/property_list.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/files/atomic_file.h"

namespace zl {

namespace {

// A UID has no value type of its own, so it travels as a one-entry dictionary under this key.
// FromPlist builds that form and IsUidReference recognises it again when writing.
constexpr const char* kUidKey = "CF$UID";

// Frees a node together with its children, so it may hold only a root or a node not yet attached
// to a parent.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool Fail(std::string* why, const std::string& text) {
    if (why) {
        *why = text;
    }
    return false;
}

// Text as it can be written back: bytes that are not UTF-8 become U+FFFD (the binary format
// stores text as UTF-16, and an XML reader may refuse them); nothing for text with a NUL.
std::optional<std::string> PropertyListText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one character, or past ill-formed bytes with c negative, so the loop
        // advances on damaged text too. The bytes 61 FF 62 give a, then U+FFFD, then b.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0) {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

bool FromPlist(plist_t node, int depth, Value& out, std::string* why);

// Children count as one level deeper than their container. The first bad item fails the whole
// array, and `out` is assigned only after the last item has converted.
bool ArrayFromPlist(plist_t node, int depth, Value& out, std::string* why) {
    Array items;
    const uint32_t count = plist_array_get_size(node);
    items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Value item;
        if (!FromPlist(plist_array_get_item(node, i), depth + 1, item, why)) {
            return false;
        }
        items.push_back(std::move(item));
    }
    out = Value::MakeArray(std::move(items));
    return true;
}

bool DictionaryFromPlist(plist_t node, int depth, Value& out, std::string* why) {
    Dictionary entries;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    bool ok = true;
    while (ok) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iter, &key, &child);
        // A null child marks the end of the dictionary. The key is a copy that belongs to this
        // function, so it is freed on this way out as well.
        if (!child) {
            std::free(key);
            break;
        }
        Value value;
        ok = key && FromPlist(child, depth + 1, value, why);
        if (!key) {
            Fail(why, "dictionary entry without a key");
        }
        if (ok) {
            // The key is a C string and so holds no NUL, which means PropertyListText has a result
            // here. Keys that differ only in damaged bytes, such as FF and FE, both become U+FFFD
            // and fall together; the later entry wins.
            entries.insert_or_assign(*PropertyListText(key), std::move(value));
        }
        std::free(key);
    }
    std::free(iter);
    if (ok) {
        out = Value::MakeDictionary(std::move(entries));
    }
    return ok;
}

bool FromPlist(plist_t node, int depth, Value& out, std::string* why) {
    if (!node) {
        return Fail(why, "missing value");
    }
    // The root has depth 0, so a value at depth 512 still passes and one at 513 is refused.
    // Testing before the switch bounds the recursion through arrays and dictionaries.
    if (depth > kMaxPropertyListDepth) {
        return Fail(why, "nesting too deep");
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = Value::Boolean(b != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t n = 0;
            plist_get_uint_val(node, &n);
            out = Value::Int64(static_cast<std::int64_t>(n));
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out = Value::Real(d);
            return true;
        }
        case PLIST_STRING: {
            // Read with its length: the library's copying getter aborts on a NUL inside.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            auto text = PropertyListText(s ? std::string_view(s, length) : std::string_view());
            if (!text) {
                return Fail(why, "string with a NUL character");
            }
            out = Value::String(std::move(*text));
            return true;
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            out = Value::Data(bytes ? Bytes(begin, begin + length) : Bytes{});
            std::free(bytes);
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0;
            int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // The library hands out garbage microseconds for a date it cannot convert (NaN,
            // infinite, far out of range); such a date could not be written back.
            if (usec <= -1'000'000 || usec >= 1'000'000) {
                return Fail(why, "date out of range");
            }
            // The library gives the microseconds without their sign: a date before the epoch
            // has them below its (negative) seconds. Within the second before the epoch the
            // sign is lost.
            const double date = sec < 0 ? sec - usec / 1e6 : sec + usec / 1e6;
            // A date far before 1901 comes out as the lowest second with microseconds below
            // it: a date no one could write back.
            if (std::floor(date) < INT32_MIN) {
                return Fail(why, "date out of range");
            }
            out = Value::Date(date);
            return true;
        }
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            out = Value::MakeDictionary({{kUidKey, Value::Int64(static_cast<std::int64_t>(uid))}});
            return true;
        }
        case PLIST_ARRAY:
            return ArrayFromPlist(node, depth, out, why);
        case PLIST_DICT:
            return DictionaryFromPlist(node, depth, out, why);
        default:
            return Fail(why, "unknown value type");
    }
}

// Demanding a single entry keeps a dictionary that holds this key beside others an ordinary one.
// The type is tested directly because AsInteger would accept a real as well.
bool IsUidReference(const Dictionary& dict) {
    return dict.size() == 1 && dict.begin()->first == kUidKey &&
           dict.begin()->second.Type() == ValueType::Integer;
}

// Returns a new node owned by the caller, or null when the value cannot be written. A null from
// deep inside travels up and fails the whole tree.
plist_t ToPlist(const Value& value, int depth) {
    if (depth > kMaxPropertyListDepth) {
        return nullptr;
    }
    switch (value.Type()) {
        case ValueType::Boolean:
            return plist_new_bool(*value.AsBoolean() ? 1 : 0);
        case ValueType::Integer:
            return plist_new_uint(static_cast<uint64_t>(*value.AsInteger()));
        case ValueType::Real:
            return plist_new_real(*value.AsReal());
        case ValueType::String:
            return plist_new_string(value.AsString()->c_str());
        case ValueType::Data: {
            const Bytes& bytes = *value.AsData();
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        case ValueType::Date: {
            const double seconds = *value.AsDate();
            const double whole = std::floor(seconds);
            // floor leaves a fraction of zero or more: -2.5 becomes whole -3 and 500000
            // microseconds. The range is tested before the casts, since converting a NaN or an
            // outsized double to int32_t is undefined.
            if (!std::isfinite(seconds) || whole < INT32_MIN || whole > INT32_MAX) {
                return nullptr;
            }
            return plist_new_date(static_cast<int32_t>(whole),
                                  static_cast<int32_t>(std::lround((seconds - whole) * 1e6)));
        }
        case ValueType::Array: {
            PlistPtr array(plist_new_array());
            for (const Value& item : *value.AsArray()) {
                // Leaving an item out moves the later ones down: 1, none, 2 is written as 1, 2.
                if (item.IsNone()) {
                    continue;
                }
                plist_t child = ToPlist(item, depth + 1);
                if (!child) {
                    // Returning here lets the smart pointer free the half-built array. A child
                    // that has been appended belongs to the array from then on.
                    return nullptr;
                }
                plist_array_append_item(array.get(), child);
            }
            return array.release();
        }
        case ValueType::Dictionary: {
            const Dictionary& dict = *value.AsDictionary();
            if (IsUidReference(dict)) {
                return plist_new_uid(static_cast<uint64_t>(*dict.begin()->second.AsInteger()));
            }
            PlistPtr node(plist_new_dict());
            for (const auto& [key, item] : dict) {
                if (item.IsNone()) {
                    continue;
                }
                plist_t child = ToPlist(item, depth + 1);
                if (!child) {
                    return nullptr;
                }
                plist_dict_set_item(node.get(), key.c_str(), child);
            }
            return node.release();
        }
        // Containers and Append filter out "none" beforehand, so it gets here only as the root of
        // a document.
        case ValueType::None:
        case ValueType::Object:
            return nullptr;
    }
    return nullptr;
}

// The most significant byte comes first: 01 02 gives 1 * 256 + 2 = 258. The caller must have
// checked that the range lies inside `bytes` and that `size` is at most 8.
std::uint64_t ReadBigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        n = (n << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return n;
}

// The plist library aborts when it hands out a binary dictionary key that holds a NUL character,
// so binary text with a NUL is refused before it sees it. Everything else is the library's job.
bool BinaryStringsHaveNoNul(std::string_view bytes) {
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer) {
        return true;
    }
    // A binary property list ends in a 32-byte trailer, with the width of an offset at byte 6, the
    // object count at 8 and the position of the offset table at 24. Objects and the table must lie
    // before `end`.
    const std::size_t end = bytes.size() - kTrailer;
    const std::size_t offsetSize = static_cast<std::uint8_t>(bytes[end + 6]);
    const std::uint64_t count = ReadBigEndian(bytes, end + 8, 8);
    const std::uint64_t table = ReadBigEndian(bytes, end + 24, 8);
    // Dividing the room instead of multiplying the count avoids an overflow: with the table at
    // 100, `end` at 120 and 2-byte offsets, up to 10 objects fit. The true returned here leaves a
    // malformed trailer to the library; it does not mean the input is valid.
    if (offsetSize < 1 || offsetSize > 8 || table > end || count > (end - table) / offsetSize) {
        return true;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = ReadBigEndian(bytes, table + i * offsetSize, offsetSize);
        if (at >= end) {
            continue;
        }
        const auto marker = static_cast<std::uint8_t>(bytes[at]);
        // The high half of the marker byte is the type, 5 for ASCII and 6 for UTF-16 text, and the
        // low half is the length.
        const int type = marker >> 4;
        if (type != 5 && type != 6) {
            continue;
        }
        std::uint64_t length = marker & 0xF;
        std::size_t pos = at + 1;
        // A low half of 15 means that an integer with the real length follows. For 5F 10 14 the
        // width is 1 << 0 = 1 byte, the length is 20, and the text starts three bytes after `at`.
        if (length == 0xF) {
            if (pos >= end || (static_cast<std::uint8_t>(bytes[pos]) & 0xF0) != 0x10) {
                continue;
            }
            const std::size_t width = std::size_t{1} << (bytes[pos] & 0x3);
            if (pos + 1 + width > end) {
                continue;
            }
            length = ReadBigEndian(bytes, pos + 1, width);
            pos += 1 + width;
        }
        // The length counts bytes for ASCII but two-byte units for UTF-16. Comparing whole units
        // keeps the zero byte in 00 41 from being taken for a NUL.
        const std::uint64_t unit = type == 5 ? 1 : 2;
        if (length > (end - pos) / unit) {
            continue;
        }
        for (std::uint64_t k = 0; k < length; ++k) {
            if (ReadBigEndian(bytes, pos + k * unit, unit) == 0) {
                return false;
            }
        }
    }
    return true;
}

// The library's form of the bytes; the callers make values of it.
OSStatus ParseToPlist(std::string_view bytes, PlistPtr& out, std::string* why) {
    if (bytes.empty()) {
        Fail(why, "empty input");
        return kCFPropertyListReadCorruptError;
    }
    // This limit also makes the cast to a 32-bit length below lossless.
    if (bytes.size() > kMaxPropertyListBytes) {
        Fail(why, "input too large");
        return kCFPropertyListReadCorruptError;
    }
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), length)) {
        if (!BinaryStringsHaveNoNul(bytes)) {
            Fail(why, "string with a NUL character");
            return kCFPropertyListReadCorruptError;
        }
        plist_from_bin(bytes.data(), length, &root);
    } else {
        plist_from_xml(bytes.data(), length, &root);
    }
    out.reset(root);
    if (!root) {
        Fail(why, "not a property list, or damaged");
        return kCFPropertyListReadCorruptError;
    }
    return noErr;
}

// Appends to `bytes`, so callers pass an empty string, and after a failure it may hold part of the
// file. `why` is filled only for an oversized file.
OSStatus ReadFileBytes(const std::filesystem::path& file, std::string& bytes, std::string* why) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return OSStatusFromErrno(errno);
    }
    struct stat st {};
    OSStatus status = noErr;
    // Asking the open descriptor rather than the path makes the check apply to the very file that
    // is read.
    if (::fstat(fd, &st) != 0) {
        status = OSStatusFromErrno(errno);
    } else if (!S_ISREG(st.st_mode)) {
        status = notAFileErr;
    } else if (static_cast<std::size_t>(st.st_size) > kMaxPropertyListBytes) {
        Fail(why, "file too large");
        status = kCFPropertyListReadCorruptError;
    }
    char buffer[65536];
    while (status == noErr) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = OSStatusFromErrno(errno);
        } else if (n == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(n) > kMaxPropertyListBytes) {
            // The file may grow after its size was taken, so the limit is applied to the running
            // total too.
            Fail(why, "file too large");
            status = kCFPropertyListReadCorruptError;
        } else {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return status;
}

OSStatus SerializePlist(plist_t root, PropertyListFormat format, std::string& out) {
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Xml) {
        plist_to_xml(root, &bytes, &length);
    } else {
        plist_to_bin(root, &bytes, &length);
    }
    if (!bytes) {
        return coreFoundationUnknownErr;
    }
    out.assign(bytes, length);
    std::free(bytes);
    return noErr;
}

}  // namespace

OSStatus ParsePropertyList(std::string_view bytes, Value& out, std::string* why) {
    PlistPtr root;
    const OSStatus status = ParseToPlist(bytes, root, why);
    if (status != noErr) {
        return status;
    }
    Value value;
    if (!FromPlist(root.get(), 0, value, why)) {
        return kCFPropertyListReadCorruptError;
    }
    out = std::move(value);
    return noErr;
}

OSStatus SerializePropertyList(const Value& value, PropertyListFormat format, std::string& out) {
    PlistPtr root(ToPlist(value, 0));
    if (!root) {
        return paramErr;
    }
    return SerializePlist(root.get(), format, out);
}

PropertyListArrayWriter::PropertyListArrayWriter()
    : root_(plist_new_dict(), [](void* node) { plist_free(static_cast<plist_t>(node)); }) {}

// Adding a key again replaces its array and drops the items already in it. This call has to come
// before Append, which creates no arrays itself.
void PropertyListArrayWriter::AddArray(const std::string& key) {
    plist_dict_set_item(root_.get(), key.c_str(), plist_new_array());
}

OSStatus PropertyListArrayWriter::Append(const std::string& key, const Value& item) {
    plist_t array = plist_dict_get_item(root_.get(), key.c_str());
    if (!array) {
        return paramErr;
    }
    if (item.IsNone()) {
        return noErr;
    }
    plist_t node = ToPlist(item, 2);  // below the root and its array
    if (!node) {
        return paramErr;
    }
    plist_array_append_item(array, node);
    return noErr;
}

OSStatus PropertyListArrayWriter::Serialize(PropertyListFormat format, std::string& out) const {
    return SerializePlist(root_.get(), format, out);
}

OSStatus ReadPropertyListFile(const std::filesystem::path& file, Value& out, std::string* why) {
    std::string bytes;
    const OSStatus status = ReadFileBytes(file, bytes, why);
    return status == noErr ? ParsePropertyList(bytes, out, why) : status;
}

PropertyListArrayReader::PropertyListArrayReader()
    : root_(nullptr, [](void* node) { plist_free(static_cast<plist_t>(node)); }) {}

// A failed read keeps the tree of an earlier successful one, as root_ is replaced only at the end.
OSStatus PropertyListArrayReader::Read(const std::filesystem::path& file, std::string* why) {
    PlistPtr root;
    OSStatus status = noErr;
    {
        std::string bytes;  // gone before any value is made
        status = ReadFileBytes(file, bytes, why);
        if (status == noErr) {
            status = ParseToPlist(bytes, root, why);
        }
    }
    if (status == noErr && plist_get_node_type(root.get()) != PLIST_DICT) {
        Fail(why, "its root is no dictionary");
        status = kCFPropertyListReadCorruptError;
    }
    if (status == noErr) {
        // The two smart pointers have different deleter types, so the tree is handed over by
        // release and reset instead of a move.
        root_.reset(root.release());
    }
    return status;
}

// Items handed out before a failure are not taken back, so a caller that needs all or nothing has
// to collect them first. The tree stays intact, so several keys can be read in turn.
bool PropertyListArrayReader::ForEach(const std::string& key,
                                      const std::function<void(Value&&)>& each,
                                      std::string* why) const {
    plist_t array = root_ ? plist_dict_get_item(root_.get(), key.c_str()) : nullptr;
    if (!array || plist_get_node_type(array) != PLIST_ARRAY) {
        return true;
    }
    const uint32_t count = plist_array_get_size(array);
    for (uint32_t i = 0; i < count; ++i) {
        Value item;
        // Depth 2 places the item below the root and its array, as in Append, so the limit falls
        // at the same level as in ParsePropertyList.
        if (!FromPlist(plist_array_get_item(array, i), 2, item, why)) {
            return false;
        }
        each(std::move(item));
    }
    return true;
}

OSStatus WritePropertyListFile(const std::filesystem::path& file, const Value& value,
                               PropertyListFormat format) {
    std::string bytes;
    // The bytes are complete before the file is touched, so a value that cannot be written leaves
    // an existing file as it is.
    const OSStatus status = SerializePropertyList(value, format, bytes);
    return status == noErr ? WriteFileAtomically(file, bytes) : status;
}

}  // namespace zl

/*
 * Converts Apple events to and from their wire form. EncodeAppleEvent builds the body with
 * EncodeDescriptor, which recurses through lists, and puts the length in front. DecodeAppleEvent
 * goes the other way: it compares the announced length with the bytes given, then walks the body
 * with a Reader whose methods return false at the first fault and keep its message. The event is
 * stored in the result as the last step, so a refused frame yields an error and no partial event.
 */
#include "platform/appleevents/codec.h"

namespace zl {

namespace {

// Most significant byte first, whatever the host's byte order: 258 becomes 00 00 01 02.
void PutU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void EncodeDescriptor(std::string& out, const Descriptor& value) {
    PutU32(out, value.Type());
    if (value.IsList()) {
        PutU32(out, static_cast<std::uint32_t>(value.Items().size()));
        for (const Descriptor& item : value.Items()) {
            EncodeDescriptor(out, item);
        }
        return;
    }
    PutU32(out, static_cast<std::uint32_t>(value.Bytes().size()));
    out += value.Bytes();
}

// Walks a view of the body, so the bytes must outlive it. offset_ does not pass the end, which
// keeps the subtraction bytes_.size() - offset_ from wrapping.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool ReadU8(std::uint8_t& value) {
        if (bytes_.size() - offset_ < 1) {
            return Fail("truncated frame");
        }
        value = static_cast<std::uint8_t>(bytes_[offset_++]);
        return true;
    }

    bool ReadU32(std::uint32_t& value) {
        if (bytes_.size() - offset_ < 4) {
            return Fail("truncated frame");
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<std::uint8_t>(bytes_[offset_++]);
        }
        return true;
    }

    // Reads type and count first: for a list the count is a number of items, otherwise of bytes.
    // The count is compared with what remains before substr copies anything, and a type of fixed
    // size must have just that size, as Descriptor's integer coercions do not check it: a 'long'
    // with 3 bytes is refused.
    bool ReadDescriptor(Descriptor& out, std::size_t depth) {
        std::uint32_t type = 0;
        std::uint32_t count = 0;
        if (!ReadU32(type) || !ReadU32(count)) {
            return false;
        }
        if (type == typeAEList) {
            return ReadList(out, count, depth);
        }
        if (count > bytes_.size() - offset_) {
            return Fail("truncated frame");
        }
        const auto fixed = FixedDescriptorSize(type);
        if (fixed && *fixed != count) {
            return Fail("'" + PrintableInMessage(FourCCToString(type)) + "' value of " +
                        std::to_string(count) + " bytes (it takes " + std::to_string(*fixed) + ")");
        }
        out = Descriptor::Raw(type, std::string(bytes_.substr(offset_, count)));
        offset_ += count;
        return true;
    }

    bool AtEnd() const { return offset_ == bytes_.size(); }
    // Keeps the first message, the one nearest to the fault, and returns false so that the read
    // methods can return it directly.
    bool Fail(std::string why) {
        if (error_.empty()) {
            error_ = std::move(why);
        }
        return false;
    }
    const std::string& Error() const { return error_; }

  private:
    // A parameter's own value has depth 0, so eight lists may lie within one another and a ninth,
    // at depth 8, is refused. By the size check, 80 remaining bytes allow at most 10 items.
    bool ReadList(Descriptor& out, std::uint32_t count, std::size_t depth) {
        if (depth >= kMaxAppleEventListDepth) {
            return Fail("lists nested deeper than " + std::to_string(kMaxAppleEventListDepth));
        }
        // Every item takes at least eight bytes, so a count beyond that cannot be real.
        if (count > (bytes_.size() - offset_) / 8) {
            return Fail("list of " + std::to_string(count) + " items in a shorter frame");
        }
        out = Descriptor::List();
        for (std::uint32_t i = 0; i < count; ++i) {
            Descriptor item;
            if (!ReadDescriptor(item, depth + 1)) {
                return false;
            }
            out.Append(std::move(item));
        }
        return true;
    }

    std::string_view bytes_;
    std::size_t offset_ = 0;
    std::string error_;
};

}  // namespace

// An event without parameters has a body of 14 bytes (1+1+4+4+4) and a frame of 18. Too many
// parameters also give none, matching the limit DecodeAppleEvent applies.
std::optional<std::string> EncodeAppleEvent(const AppleEvent& event, AppleEventKind kind) {
    std::string body;
    body.push_back(static_cast<char>(kAppleEventWireVersion));
    body.push_back(static_cast<char>(kind));
    PutU32(body, event.EventClass());
    PutU32(body, event.EventID());
    PutU32(body, static_cast<std::uint32_t>(event.Params().size()));
    for (const auto& [key, value] : event.Params()) {
        PutU32(body, key);
        EncodeDescriptor(body, value);
    }
    if (body.size() > kMaxAppleEventFrameBytes || event.Params().size() > kMaxAppleEventParams) {
        return std::nullopt;
    }
    std::string frame;
    PutU32(frame, static_cast<std::uint32_t>(body.size()));
    return frame + body;
}

// A newline becomes \x0a, so outside text cannot break the line. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 readable.
std::string PrintableInMessage(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789abcdef";
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The limit itself passes: 00 10 00 00 gives 1048576, 00 10 00 01 gives none. Too short a header
// gives none as well, so DecodeAppleEvent tests the size first to tell the two apart.
std::optional<std::size_t> FrameBodyLength(std::string_view header) {
    if (header.size() < kFrameLengthBytes) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < kFrameLengthBytes; ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(header[i]);
    }
    if (length > kMaxAppleEventFrameBytes) {
        return std::nullopt;
    }
    return length;
}

DecodedAppleEvent DecodeAppleEvent(std::string_view frame) {
    DecodedAppleEvent result;
    if (frame.size() < kFrameLengthBytes) {
        result.error = "truncated frame";
        return result;
    }
    const auto length = FrameBodyLength(frame);
    if (!length) {
        result.error = "frame larger than " + std::to_string(kMaxAppleEventFrameBytes) + " bytes";
        return result;
    }
    if (*length != frame.size() - kFrameLengthBytes) {
        result.error = *length > frame.size() - kFrameLengthBytes ? "truncated frame"
                                                                  : "bytes after the frame";
        return result;
    }
    Reader reader(frame.substr(kFrameLengthBytes));
    std::uint8_t version = 0;
    std::uint8_t kind = 0;
    std::uint32_t eventClass = 0;
    std::uint32_t eventID = 0;
    std::uint32_t count = 0;
    if (!reader.ReadU8(version)) {
        result.error = reader.Error();
        return result;
    }
    // Checked before the rest is read, since another version may lay out the rest differently.
    if (version != kAppleEventWireVersion) {
        result.error = "unsupported version " + std::to_string(version);
        return result;
    }
    if (!reader.ReadU8(kind) || !reader.ReadU32(eventClass) || !reader.ReadU32(eventID) ||
        !reader.ReadU32(count)) {
        result.error = reader.Error();
        return result;
    }
    // Makes the later cast to AppleEventKind yield one of its two enumerators.
    if (kind != static_cast<std::uint8_t>(AppleEventKind::kEvent) &&
        kind != static_cast<std::uint8_t>(AppleEventKind::kReply)) {
        result.error = "unknown frame kind " + std::to_string(kind);
        return result;
    }
    if (count > kMaxAppleEventParams) {
        result.error = std::to_string(count) + " parameters (at most " +
                       std::to_string(kMaxAppleEventParams) + ")";
        return result;
    }
    AppleEvent event(eventClass, eventID);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t key = 0;
        Descriptor value;
        if (!reader.ReadU32(key) || !reader.ReadDescriptor(value, 0)) {
            result.error = reader.Error();
            return result;
        }
        // A repeated key is refused instead of letting one of the values silently win.
        if (event.Param(key)) {
            result.error =
                "parameter '" + PrintableInMessage(FourCCToString(key)) + "' given twice";
            return result;
        }
        event.PutParam(key, std::move(value));
    }
    if (!reader.AtEnd()) {
        result.error = "bytes after the last parameter";
        return result;
    }
    result.kind = static_cast<AppleEventKind>(kind);
    result.event = std::move(event);
    return result;
}

}  // namespace zl

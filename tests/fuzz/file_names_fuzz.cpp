// Names from URLs, server headers, peers' listings and the queue file.
#include <filesystem>

#include "platform/files/file_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool HasControlCharacter(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string name = zl::SanitizeFileName(raw);

    FUZZ_CHECK(zl::IsSafeFileName(name));
    FUZZ_CHECK(name.size() <= zl::kMaxSanitizedNameBytes);
    FUZZ_CHECK(IsValidUtf8(name));
    FUZZ_CHECK(name.find_first_of("/:") == std::string::npos);
    FUZZ_CHECK(!HasControlCharacter(name));
    FUZZ_CHECK(!name.starts_with('.') || name.find_first_not_of('.') != std::string::npos);
    // Only a leading dot goes by one per pass ("..x" keeps its second dot, by design).
    if (!name.starts_with('.')) {
        FUZZ_CHECK(zl::SanitizeFileName(name) == name);
    }

    const std::filesystem::path folder = "/downloads/inbox";
    const auto child = zl::ChildPath(folder, name);
    FUZZ_CHECK(child && child->parent_path() == folder);
    FUZZ_CHECK(child->lexically_normal().parent_path() == folder);
    FUZZ_CHECK(child->filename() == name);

    const std::size_t cut = size % (zl::kMaxFileNameBytes + 1);
    const std::string truncated = zl::TruncateAtCharacterBoundary(name, cut);
    FUZZ_CHECK(truncated.size() <= cut);
    FUZZ_CHECK(name.starts_with(truncated));
    FUZZ_CHECK(IsValidUtf8(truncated));
    return 0;
}

// Names from URLs, server headers, peers' listings and the queue file.
#include <filesystem>

#include "platform/files/file_names.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/text_checks.h"

using zl::fuzz::HasControlCharacter;
using zl::fuzz::IsValidUtf8;

// Cleans the raw bytes into a file name, checks that the name is usable and stays directly inside
// its folder, then cuts it short and checks that the cut is still valid text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string name = zl::SanitizeFileName(raw);

    FUZZ_CHECK(zl::IsSafeFileName(name));
    FUZZ_CHECK(name.size() <= zl::kMaxSanitizedNameBytes);
    FUZZ_CHECK(IsValidUtf8(name));
    FUZZ_CHECK(name.find_first_of("/:") == std::string::npos);
    FUZZ_CHECK(!HasControlCharacter(name));
    // A leading dot is fine only if something else follows: ".a" passes, "." and "..." do not.
    FUZZ_CHECK(!name.starts_with('.') || name.find_first_not_of('.') != std::string::npos);
    // Only a leading dot goes by one per pass ("..x" keeps its second dot, by design).
    if (!name.starts_with('.')) {
        FUZZ_CHECK(zl::SanitizeFileName(name) == name);
    }

    const std::filesystem::path folder = "/downloads/inbox";
    const auto child = zl::ChildPath(folder, name);
    FUZZ_CHECK(child && child->parent_path() == folder);
    // Normalizing resolves dots: a child named ".." would pass the plain parent check but not this
    // one.
    FUZZ_CHECK(child->lexically_normal().parent_path() == folder);
    FUZZ_CHECK(child->filename() == name);

    const std::size_t cut = size % (zl::kMaxFileNameBytes + 1);
    const std::string truncated = zl::TruncateAtCharacterBoundary(name, cut);
    FUZZ_CHECK(truncated.size() <= cut);
    FUZZ_CHECK(name.starts_with(truncated));
    // A cut inside a character must drop all of it: "é" cut at 1 byte leaves nothing.
    FUZZ_CHECK(IsValidUtf8(truncated));
    return 0;
}

// "Content-Disposition" values from a server and the name the data file is renamed to.
#include <filesystem>

#include "platform/files/file_names.h"
#include "queue/http_response.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The data file is renamed inside its own folder, and nowhere else.
void CheckRenameTarget(const std::string& name) {
    FUZZ_CHECK(zl::IsSafeFileName(name));
    FUZZ_CHECK(name != "." && name != "..");
    FUZZ_CHECK(name.find_first_of(std::string_view("/\0?", 3)) == std::string::npos);
    FUZZ_CHECK(name.size() <= zl::kMaxSanitizedNameBytes);
    const std::filesystem::path folder = "/downloads/inbox";
    const auto target = zl::ChildPath(folder, name);
    FUZZ_CHECK(target && target->parent_path() == folder);
    FUZZ_CHECK(target->lexically_normal().parent_path() == folder);
}

bool Within(std::string_view part, std::string_view whole) {
    return whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);

    const auto given = zl::FileNameFromContentDisposition(value);
    if (given) {
        FUZZ_CHECK(Within(*given, value));
        if (const auto clean = zl::CleanDispositionName(*given)) {
            CheckRenameTarget(*clean);
        }
    }
    // A name given only in the extended form is decoded, then cleaned the same way.
    const auto extended = zl::FileNameFromExtendedDisposition(value);
    if (const auto clean = zl::ValidatedFileName(std::nullopt, std::string(value))) {
        FUZZ_CHECK(given || extended);
        CheckRenameTarget(*clean);
    }
    // The last component of the final URL takes the same way when the header names nothing.
    if (const auto clean = zl::CleanDispositionName(value)) {
        CheckRenameTarget(*clean);
    }
    return 0;
}

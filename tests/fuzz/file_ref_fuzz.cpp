// The file references ("file alias", "destination") that the queue file and archives carry.
#include "platform/files/file_ref.h"
#include "tests/fuzz/fuzz_check.h"

// Rebuilds a file reference from the bytes, checks that its path is absolute, normalized and free
// of NUL bytes, and requires its serialized form to give an equal reference.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view blob(reinterpret_cast<const char*>(data), size);
    const auto ref = zl::FileRef::Deserialize(blob);
    if (!ref) {
        return 0;
    }
    const std::filesystem::path& path = ref->Path();
    FUZZ_CHECK(path.is_absolute());
    FUZZ_CHECK(path == path.lexically_normal());
    FUZZ_CHECK(path.native().find('\0') == std::string::npos);
    const auto again = zl::FileRef::Deserialize(ref->Serialize());
    FUZZ_CHECK(again && *again == *ref);
    return 0;
}

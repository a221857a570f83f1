// Keyed archives (binary or XML property lists) as another copy or an old file hands them to us.
#include "platform/values/keyed_archive.h"
#include "platform/values/property_list.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/same_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zl::Value archive;
    if (zl::ParsePropertyList(bytes, archive) != zl::noErr) {
        return 0;
    }
    zl::Value root;
    std::string why;
    if (zl::DecodeKeyedArchive(archive, root, &why) != zl::noErr) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    // What we decoded archives again and decodes to the same root, through the file format too.
    zl::Value again;
    FUZZ_CHECK(zl::EncodeKeyedArchive(root, again) == zl::noErr);
    std::string file;
    FUZZ_CHECK(zl::SerializePropertyList(again, zl::PropertyListFormat::Binary, file) == zl::noErr);
    zl::Value reread;
    FUZZ_CHECK(zl::ParsePropertyList(file, reread) == zl::noErr);
    zl::Value decoded;
    FUZZ_CHECK(zl::DecodeKeyedArchive(reread, decoded) == zl::noErr);
    FUZZ_CHECK(zl::fuzz::SameValue(decoded, root));
    return 0;
}

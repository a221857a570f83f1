// The plug-in's type file, which browsers' plug-in folders hold and any program may have written.
#include "platform/resources/plugin_types.h"
#include "platform/resources/resource_file.h"
#include "platform/resources/string_list.h"
#include "tests/fuzz/fuzz_check.h"

// Parses the input as a resource file, reads each resource as a string list and the whole file as
// plug-in types, then writes it out and parses it again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zl::Bytes bytes(data, data + size);
    zl::ResourceFile file;
    if (zl::ResourceFile::Parse(bytes, file) != zl::noErr) {
        return 0;
    }
    for (const zl::Resource& resource : file.Resources()) {
        for (const std::string& text : zl::ReadStringList(resource.data)) {
            FUZZ_CHECK(text.size() <= 255 * 3);
        }
    }
    // The text is dropped; the call is made only to run it on whatever was parsed.
    zl::NpapiMimeDescription(zl::GetPluginMimeTypes(file));

    zl::ResourceFile again;
    FUZZ_CHECK(zl::ResourceFile::Parse(file.Serialize(), again) == zl::noErr);
    FUZZ_CHECK(again.Resources().size() == file.Resources().size());
    for (std::size_t i = 0; i < file.Resources().size(); ++i) {
        const zl::Resource& a = file.Resources()[i];
        // Found by type and id, not by position, so the written file may order its resources
        // differently.
        const zl::Resource* b = again.Find(a.type, a.id);
        FUZZ_CHECK(b && b->name == a.name && b->attributes == a.attributes && b->data == a.data);
    }
    return 0;
}

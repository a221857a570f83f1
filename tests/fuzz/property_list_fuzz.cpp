// Property lists as the queue file, the preferences and other copies' files hand them to us.
#include "platform/values/property_list.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/same_value.h"

namespace {

using zl::PropertyListFormat;
using zl::Value;
using zl::fuzz::SameValue;

// Written and read back, a parsed value is the same value. XML (dates in whole seconds) also
// writes the same bytes on a second pass.
void CheckRoundTrip(const Value& parsed, PropertyListFormat format) {
    std::string first;
    FUZZ_CHECK(zl::SerializePropertyList(parsed, format, first) == zl::noErr);
    Value reread;
    FUZZ_CHECK(zl::ParsePropertyList(first, reread) == zl::noErr);
    if (format == PropertyListFormat::Binary) {
        FUZZ_CHECK(SameValue(reread, parsed));
        return;
    }
    std::string second;
    FUZZ_CHECK(zl::SerializePropertyList(reread, format, second) == zl::noErr);
    FUZZ_CHECK(second == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Value untouched = Value::String("untouched");
    Value parsed = untouched;
    std::string why;
    if (zl::ParsePropertyList(bytes, parsed, &why) != zl::noErr) {
        FUZZ_CHECK(parsed == untouched);
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    CheckRoundTrip(parsed, PropertyListFormat::Binary);
    CheckRoundTrip(parsed, PropertyListFormat::Xml);
    return 0;
}

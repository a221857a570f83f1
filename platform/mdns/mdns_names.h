#pragma once

#include <string>
#include <string_view>

namespace zl {

// Avahi takes service types without the final dot that DNS-SD writes ("_x._tcp.").
inline std::string AvahiServiceType(std::string_view type) {
    if (type.ends_with('.')) {
        type.remove_suffix(1);
    }
    return std::string(type);
}

// Avahi's "default domains" is a null domain.
inline const char* AvahiDomainOrNull(const std::string& domain) {
    return domain.empty() ? nullptr : domain.c_str();
}

}  // namespace zl

#include "core/services.h"

namespace zl {

namespace {
Services& Current() {
    static Services services;
    return services;
}
}  // namespace

Services& GetServices() {
    return Current();
}

void SetServices(Services services) {
    Current() = std::move(services);
}

}  // namespace zl

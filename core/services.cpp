#include "core/services.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/seams/not_built.h"

namespace zl {

namespace {
ServiceSet& Installed() {
    static ServiceSet services = NotBuiltServices();
    return services;
}
}  // namespace

const ServiceSet& InstalledServices() {
    return Installed();
}

void InstallServices(ServiceSet services) {
    if (!services.Complete()) {
        std::fputs("InstallServices: a seam has no piece\n", stderr);
        std::abort();
    }
    Installed() = std::move(services);
}

ServiceSet NotBuiltServices() {
    ServiceSet services;
    services.Install(std::make_shared<NotBuiltSharing>());
    services.Install(std::make_shared<NotBuiltWindows>());
    services.Install(std::make_shared<NotBuiltCocoaWindows>());
    services.Install(std::make_shared<NotBuiltQueue>());
    services.Install(std::make_shared<NotBuiltApplicationServices>());
    return services;
}

}  // namespace zl

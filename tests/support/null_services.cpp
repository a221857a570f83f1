#include "tests/support/null_services.h"

namespace zl {

ServiceSet NullServices() {
    ServiceSet services;
    services.Install(std::make_shared<NullSharing>());
    services.Install(std::make_shared<NullWindows>());
    services.Install(std::make_shared<NullCocoaWindows>());
    services.Install(std::make_shared<NullQueue>());
    services.Install(std::make_shared<NullApplicationServices>());
    return services;
}

namespace {
// A test process starts with every seam answered, as the application starts with its real
// pieces: code that a case reaches without installing its own fakes finds the null ones.
[[maybe_unused]] const bool kNullServicesInstalled = (InstallServices(NullServices()), true);
}  // namespace

}  // namespace zl

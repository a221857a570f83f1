/*
 * Keeps one process-wide set of pieces that InstallServices swaps in whole and ReleaseServices
 * empties. Nothing here locks, so neither may overlap a lookup on another thread.
 */
#include "core/services.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/seams/application_services.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"

namespace zl {

namespace {
// Built on the first call, so it is usable during static initialization too.
ServiceSet& Installed() {
    static ServiceSet services;
    return services;
}

std::string ReadableName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates with malloc, hence free as the deleter; on failure the mangled name
    // is returned.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
}  // namespace

std::vector<std::string> ServiceSet::MissingSeams() const {
    std::vector<std::string> missing;
    // typeid needs complete types, so the seam headers must stay included.
    std::apply(
        [&](const auto&... slot) {
            ((slot ? void()
                   : missing.push_back(ReadableName(
                         typeid(typename std::decay_t<decltype(slot)>::element_type)))),
             ...);
        },
        slots_);
    return missing;
}

void ServiceSet::NoPieceFor(const std::type_info& seam) {
    std::fprintf(stderr, "No piece is installed for the seam %s\n", ReadableName(seam).c_str());
    std::abort();
}

const ServiceSet& InstalledServices() {
    return Installed();
}

void InstallServices(ServiceSet services) {
    // Names every empty seam before aborting, so one run shows them all.
    for (const std::string& seam : services.MissingSeams()) {
        std::fprintf(stderr, "InstallServices: the seam %s has no piece\n", seam.c_str());
    }
    if (!services.Complete()) {
        std::abort();
    }
    Installed() = std::move(services);
}

void ReleaseServices() {
    // A piece is destroyed here only if nobody else shares it.
    Installed() = ServiceSet();
}

}  // namespace zl

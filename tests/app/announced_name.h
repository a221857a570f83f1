#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_browser.h"
#include "platform/mdns/service_resolver.h"
#include "platform/runtime/run_loop.h"
#include "sharing/bonjour_services.h"

namespace zl {

// The name a service of `type` on `port` is announced under, as browsing finds it.
inline std::optional<std::string> AnnouncedName(const char* type, std::uint16_t port) {
    const auto connection = MdnsConnection::Create();
    std::optional<std::string> found;
    std::vector<std::unique_ptr<ServiceResolver>> resolves;
    const ServiceBrowser browser(connection, type, "", [&](const BrowseEvent& seen) {
        if (seen.removed) {
            return;
        }
        resolves.push_back(std::make_unique<ServiceResolver>(
            connection, seen.name, type, kBonjourResolveDomain, AddressFamily::kIPv4,
            [&, name = seen.name](const ResolveResult& result) {
                const auto* service = std::get_if<ResolvedService>(&result);
                if (service && service->port == port) {
                    found = name;
                }
            }));
    });
    RunLoop::Current().RunUntil([&] { return found.has_value(); }, std::chrono::seconds(60));
    return found;
}

}  // namespace zl

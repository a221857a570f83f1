/*
 * Collects the favourite names inside the table's callback and stores them once it has returned.
 */
#include "sharing/saved_hosts.h"

#include "core/host_tables.h"
#include "platform/prefs/preferences.h"

namespace zl {

void SaveConnectedHosts() {
    Array names = gConnectedHosts.With([](const ConnectedHostTable& hosts) {
        Array connected;
        for (const auto& [hostID, host] : hosts) {
            // Empty slots and hosts without a favourite are left out.
            if (host && host->favouriteName) {
                connected.push_back(Value::String(*host->favouriteName));
            }
        }
        return connected;
    });
    Preferences().Set("Hosts2", Value::MakeArray(std::move(names)));
}

}  // namespace zl

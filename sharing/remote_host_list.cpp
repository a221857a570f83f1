/*
 * Keeps one ordered list of direct and Bonjour hosts and mirrors it in the sidebar, where an
 * entry's position decides its row. Adding appends an entry and inserts its row at the end.
 * Removing shifts the later entries down, so the remaining rows are relabelled and the last one is
 * dropped. Labels of direct hosts are read from the connected-hosts table when a row is drawn up,
 * not stored in the list.
 */
#include "sharing/remote_host_list.h"

#include <vector>

#include "core/containers.h"
#include "core/host_tables.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"

namespace zl {

namespace {

// Allocated once and never deleted, so no destructor runs on it at exit.
std::vector<std::shared_ptr<Host>>& HostList() {
    static auto* list = new std::vector<std::shared_ptr<Host>>;
    return *list;
}

std::uint32_t RowOfIndex(std::size_t index) {
    return kFirstHostContainer + static_cast<std::uint32_t>(index);
}

void InsertRow(const Host& host, std::size_t index) {
    Service<SourceList>().InsertSidebarHostRow(RowOfIndex(index), HostRowLabel(host),
                                               host.isRendezVous);
}

// Erases the first entry that matches and does nothing if none does. With three entries and the
// first removed, rows 0x401 and 0x402 take the labels of the two left, then the surplus row 0x403
// goes. The erase must come first, as both the relabelling and the surplus row's number follow
// from the shortened list.
template <typename Matches>
void RemoveFirst(Matches matches) {
    auto& list = HostList();
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        if (matches(**entry)) {
            list.erase(entry);
            RefreshHostRows();
            Service<SourceList>().RemoveSidebarRow(RowOfIndex(list.size()));
            Service<QueueView>().ReloadMainList();
            return;
        }
    }
}

}  // namespace

std::int32_t AddConnectedHost(std::uint32_t hostID) {
    if (const std::int32_t index = FindHostIndexByID(hostID); index >= 0) {
        return index;
    }
    auto& list = HostList();
    list.push_back(std::make_shared<Host>(Host{false, hostID, std::nullopt}));
    InsertRow(*list.back(), list.size() - 1);
    return static_cast<std::int32_t>(list.size() - 1);
}

void AddRendezvousHost(std::string_view serviceName) {
    auto& list = HostList();
    // A Bonjour entry has host id 0, which is why searches by id test isRendezVous as well.
    list.push_back(std::make_shared<Host>(Host{true, 0, std::string(serviceName)}));
    InsertRow(*list.back(), list.size() - 1);
}

void RemoveConnectedHost(std::uint32_t hostID) {
    RemoveFirst([&](const Host& host) { return !host.isRendezVous && host.hostID == hostID; });
}

void RemoveRendezvousHost(std::string_view serviceName) {
    RemoveFirst(
        [&](const Host& host) { return host.isRendezVous && host.rendezvousName == serviceName; });
}

void RefreshHostRows() {
    const auto& list = HostList();
    for (std::size_t index = 0; index < list.size(); ++index) {
        Service<SourceList>().SetSidebarHostRow(RowOfIndex(index), HostRowLabel(*list[index]),
                                                list[index]->isRendezVous);
    }
}

std::size_t CountHosts() {
    return HostList().size();
}

// The caller shares ownership, so removing the entry from the list does not invalidate the
// pointer.
std::shared_ptr<const Host> GetHostAtIndex(std::size_t index) {
    const auto& list = HostList();
    return index < list.size() ? list[index] : nullptr;
}

std::int32_t FindHostIndexByID(std::uint32_t hostID) {
    const auto& list = HostList();
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (!list[index]->isRendezVous && list[index]->hostID == hostID) {
            return static_cast<std::int32_t>(index);
        }
    }
    return -1;
}

std::int32_t FindHostIndexByName(std::string_view serviceName) {
    const auto& list = HostList();
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (list[index]->isRendezVous && list[index]->rendezvousName == serviceName) {
            return static_cast<std::int32_t>(index);
        }
    }
    return -1;
}

std::string HostRowLabel(const Host& host) {
    if (host.isRendezVous) {
        return host.rendezvousName.value_or("");
    }
    const auto hosts = gConnectedHosts.Lock();
    const auto found = hosts->find(host.hostID);
    // A host that has left the table, or whose slot is null, gets an empty label instead of an
    // error.
    if (found == hosts->end() || !found->second) {
        return "";
    }
    return DisplayNameOf(*found->second);
}

void ClearHostList() {
    HostList().clear();
}

}  // namespace zl

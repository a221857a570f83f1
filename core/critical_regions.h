#pragma once

#include <memory>

#include "platform/runtime/critical_region.h"

namespace zl {

// The locks of the tables that both the main thread and workers touch. Start-up creates them
// before any table is loaded and before any worker starts; each is entered with no time limit.
// Whoever needs both the elements lock and the folders lock takes the elements lock first.
extern std::unique_ptr<CriticalRegion> gProxyCredentialsLock;    // 1
extern std::unique_ptr<CriticalRegion> gSensitiveServersLock;    // 2
extern std::unique_ptr<CriticalRegion> gHostTransferCountsLock;  // 3
extern std::unique_ptr<CriticalRegion> gDownloadTaskCountLock;   // 4
extern std::unique_ptr<CriticalRegion> gSavedPasswordsLock;      // 5
extern std::unique_ptr<CriticalRegion> gSendingCountLock;        // 6
extern std::unique_ptr<CriticalRegion> gSharingUsersLock;        // 7
extern std::unique_ptr<CriticalRegion> gDownloadElementsLock;    // 8
extern std::unique_ptr<CriticalRegion> gFoldersLock;             // 9
extern std::unique_ptr<CriticalRegion> gConnectedHostsLock;      // 10
extern std::unique_ptr<CriticalRegion> gRemovedServicesLock;     // 11
extern std::unique_ptr<CriticalRegion> gAddedServicesLock;       // 12
extern std::unique_ptr<CriticalRegion> gServerConnectionsLock;   // 13
extern std::unique_ptr<CriticalRegion> gIncomingFolderLock;      // 14
extern std::unique_ptr<CriticalRegion> gReceivingCountLock;      // 15
extern std::unique_ptr<CriticalRegion> gSavedCertificatesLock;   // 16
extern std::unique_ptr<CriticalRegion> gSharingListenerLock;     // 17

// Regions 1 to 15, created before the tables are loaded.
void CreateTableRegions();
// Regions 16 and 17, created after the application's event handlers are installed.
void CreateLateRegions();

}  // namespace zl

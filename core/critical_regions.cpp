/*
 * Defines the program's shared locks as owning pointers and fills them in two stages, fifteen by
 * the first function and two by the second. Each pointer is null until its stage has run, so code
 * that enters a lock must not run earlier.
 */
#include "core/critical_regions.h"

#include "core/toolbox_helpers.h"

namespace zl {

std::unique_ptr<CriticalRegion> gProxyCredentialsLock;
std::unique_ptr<CriticalRegion> gSensitiveServersLock;
std::unique_ptr<CriticalRegion> gHostTransferCountsLock;
std::unique_ptr<CriticalRegion> gDownloadTaskCountLock;
std::unique_ptr<CriticalRegion> gSavedPasswordsLock;
std::unique_ptr<CriticalRegion> gSendingCountLock;
std::unique_ptr<CriticalRegion> gSharingUsersLock;
std::unique_ptr<CriticalRegion> gDownloadElementsLock;
std::unique_ptr<CriticalRegion> gFoldersLock;
std::unique_ptr<CriticalRegion> gConnectedHostsLock;
std::unique_ptr<CriticalRegion> gRemovedServicesLock;
std::unique_ptr<CriticalRegion> gAddedServicesLock;
std::unique_ptr<CriticalRegion> gServerConnectionsLock;
std::unique_ptr<CriticalRegion> gIncomingFolderLock;
std::unique_ptr<CriticalRegion> gReceivingCountLock;
std::unique_ptr<CriticalRegion> gSavedCertificatesLock;
std::unique_ptr<CriticalRegion> gSharingListenerLock;

// The list holds addresses because a unique_ptr cannot be copied into it. A new table lock must be
// added here as well as defined above, or it stays null.
void CreateTableRegions() {
    for (auto* region : {&gProxyCredentialsLock, &gSensitiveServersLock, &gHostTransferCountsLock,
                         &gDownloadTaskCountLock, &gSavedPasswordsLock, &gSendingCountLock,
                         &gSharingUsersLock, &gDownloadElementsLock, &gFoldersLock,
                         &gConnectedHostsLock, &gRemovedServicesLock, &gAddedServicesLock,
                         &gServerConnectionsLock, &gIncomingFolderLock, &gReceivingCountLock}) {
        CreateCriticalRegion(*region);
    }
}

// These two stay null after CreateTableRegions, so nothing run between the stages may enter them.
void CreateLateRegions() {
    CreateCriticalRegion(gSavedCertificatesLock);
    CreateCriticalRegion(gSharingListenerLock);
}

}  // namespace zl

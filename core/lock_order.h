#pragma once

#include "platform/runtime/guarded.h"

namespace zl {

// The regions of the tables that both the main thread and workers touch, in the order a thread
// takes them: one that holds a region enters only regions further down. A scripting command
// queues a connected host's item with the hosts held; whoever needs both the elements and the
// folders takes the elements first; the received files are taken last but for the row IDs,
// which any holder may take, and the queue's view for peers after them (only a pointer is
// handed over under it); the rest are never held while another is taken.
inline constexpr LockRank kConnectedHostsRank{1, "connected hosts"};
inline constexpr LockRank kFavouritesRank{2, "favourites"};
inline constexpr LockRank kDownloadElementsRank{3, "download elements"};
inline constexpr LockRank kFoldersRank{4, "folders"};
inline constexpr LockRank kSharingUsersRank{5, "sharing users"};
inline constexpr LockRank kIncomingFolderRank{6, "incoming folder"};
inline constexpr LockRank kSavedPasswordsRank{7, "saved passwords"};
inline constexpr LockRank kHostTransferCountsRank{8, "host transfer counts"};
inline constexpr LockRank kSensitiveServersRank{9, "sensitive servers"};
inline constexpr LockRank kSavedCertificatesRank{10, "saved certificates"};
inline constexpr LockRank kProxyCredentialsRank{11, "proxy credentials"};
inline constexpr LockRank kReceivedFilesRank{12, "received files"};
inline constexpr LockRank kRowIDsRank{13, "row ids"};
inline constexpr LockRank kQueueViewRank{14, "queue view"};

}  // namespace zl

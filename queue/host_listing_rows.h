#pragma once

// The rows of a connected computer's listing: a folder record ('Fold') per shared folder and a
// download record ('Elem', a peer's item) per item, made from the host's listing when its row
// opens and kept until that row closes or goes, after the list has let go of its children.
// Main thread only.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zl {

struct ConnectedHost;
struct DownloadQueueElement;
struct QueueFolder;

// The folder rows of the host under `hostRow` (the host's or its Bonjour entry's row), made
// afresh from the listing, which is read inside the host's region.
std::vector<std::uintptr_t> MakeHostListingRows(std::uintptr_t hostRow, ConnectedHost& host);
// The rows of a listing folder's items whose name or URL holds the search text.
std::vector<std::uintptr_t> ListingFolderItemRows(const QueueFolder& folder,
                                                  std::string_view search);
// A folder's open mark lives in the host's listing, so that it outlasts the rows.
bool IsListingFolderOpen(const QueueFolder& folder);
void MarkListingFolderOpen(QueueFolder& folder, bool open);
// Frees the rows made for the host row.
void ReleaseHostListingRows(std::uintptr_t hostRow);
// The peer's item record with that host, shared folder and UID, none when its rows have gone.
DownloadQueueElement* FindListingElement(std::uint32_t hostID, std::uint32_t folderUID,
                                         std::uint32_t uid);
// The peer's shared-folder record with that host and UID, none when its rows have gone.
QueueFolder* FindListingFolder(std::uint32_t hostID, std::uint32_t uid);

}  // namespace zl

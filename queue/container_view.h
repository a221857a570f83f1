#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace zl {

struct DownloadQueueElement;

// The containers the main list shows; main thread only.
extern std::set<std::uint32_t> gShownContainers;

void CreateShownContainerSet();
bool IsContainerShown(std::uint32_t id);
void RemoveShownContainer(std::uint32_t id);
const std::set<std::uint32_t>& GetShownContainerSet();
bool IsHostContainerShown();
bool IsFolderOrMixedViewShown();
// Puts the element into My Downloads and every user folder that is shown.
void AddItemToShownFolders(DownloadQueueElement& element);

// The main list.
std::vector<std::uintptr_t> CopyContainerItems(std::uint32_t id);
std::vector<std::uintptr_t> CopyShownItems();
void ShowContainer(std::uint32_t id);
void ReloadMainList();
// False when the search takes the row out of the list.
bool RowMatchesSearchText(std::uintptr_t row, std::string_view text);
void RefreshItemFileLocations(std::uint32_t id);

}  // namespace zl

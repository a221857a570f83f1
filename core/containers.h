#pragma once

#include <cstdint>

namespace zl {

// Container identifiers, shared by the source list, the folders model, the hosts and the
// sharing protocol.
inline constexpr std::uint32_t kMyDownloadsContainer = 1;
inline constexpr std::uint32_t kHistoryContainer = 2;
inline constexpr std::uint32_t kMyFiltersContainer = 4;
inline constexpr std::uint32_t kMyServersContainer = 7;  // its rows are the favourites
inline constexpr std::uint32_t kMyUploadsContainer = 20;
inline constexpr std::uint32_t kHostLayoutRecord = 21;  // column layout of every host view
inline constexpr std::uint32_t kReceivedFilesContainer = 22;
// The host at index i of the host list is shown as this plus i.
inline constexpr std::uint32_t kFirstHostContainer = 0x401;
inline constexpr std::uint32_t kLastHostContainer = 0xFFF;
inline constexpr std::uint32_t kFirstUserFolder = 0x100000;
inline constexpr std::uint32_t kLastNewUserFolder = 0x3FFFFE;

inline constexpr bool IsHostContainer(std::uint32_t id) {
    return id >= kFirstHostContainer && id <= kLastHostContainer;
}
inline constexpr bool IsUserFolder(std::uint32_t id) {
    return id >= kFirstUserFolder;
}

}  // namespace zl

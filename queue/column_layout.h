#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/values/value.h"

namespace zl {

// The main list's column properties, in the order of their values; the "Options" block and the
// sort column store them.
inline constexpr std::uint32_t kNameColumn = 0x401;
inline constexpr std::uint32_t kStatusColumn = 0x402;
inline constexpr std::uint32_t kSizeColumn = 0x403;
inline constexpr std::uint32_t kRateColumn = 0x404;
inline constexpr std::uint32_t kEstimatedTimeColumn = 0x405;
inline constexpr std::uint32_t kConnectionCountColumn = 0x407;
inline constexpr std::uint32_t kElapsedTimeColumn = 0x408;
inline constexpr std::uint32_t kPercentColumn = 0x409;
inline constexpr std::uint32_t kStartDateColumn = 0x40A;
inline constexpr std::uint32_t kEndDateColumn = 0x40B;
inline constexpr std::uint32_t kDownloadCountColumn = 0x40C;
inline constexpr std::uint32_t kURLColumn = 0x40D;
inline constexpr std::uint32_t kCellButtonsColumn = 0x40E;
inline constexpr std::uint32_t kPriorityColumn = 0x40F;
inline constexpr std::uint32_t kUploadCountColumn = 0x7E8;
inline constexpr std::uint32_t kAddressColumn = 0x800;
inline constexpr std::uint32_t kServerStatusColumn = 0x801;
inline constexpr std::uint32_t kServerIconColumn = 0x802;
inline constexpr std::uint32_t kServerNameColumn = 0x803;
inline constexpr std::uint32_t kUserNameColumn = 0x804;
inline constexpr std::uint32_t kConnectedAsColumn = 0xC00;
inline constexpr std::uint32_t kRemoteHostColumn = 0x1B70;
inline constexpr std::uint32_t kReceivedDateColumn = 0x1F58;
inline constexpr std::uint32_t kIconButtonColumn = 0x2400;
inline constexpr std::uint32_t kCustomNameColumn = 0x2B14;

// The "Options" block: 16 column properties (the first 0 ends them) and their 16 widths,
// stored as 96 big-endian bytes.
inline constexpr std::size_t kColumnSlots = 16;
inline constexpr std::size_t kColumnLayoutBytes = 96;
struct ColumnLayout {
    std::array<std::uint32_t, kColumnSlots> properties{};
    std::array<std::uint16_t, kColumnSlots> widths{};
    bool operator==(const ColumnLayout&) const = default;
};
Bytes EncodeColumnLayout(const ColumnLayout& layout);
// Nothing unless the block is exactly 96 bytes.
std::optional<ColumnLayout> DecodeColumnLayout(const Bytes& block);

// The list's sort property for a stored sort column (Name for unknown values).
std::uint32_t SortPropertyForStoredColumn(std::uint32_t stored);

}  // namespace zl

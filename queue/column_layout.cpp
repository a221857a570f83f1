/*
 * Converts the main list's column layout to and from its fixed 96-byte big-endian block, and maps
 * a stored sort column to a list property. Encoding and decoding must keep the same offsets, since
 * nothing in the block marks them.
 */
#include "queue/column_layout.h"

namespace zl {

Bytes EncodeColumnLayout(const ColumnLayout& layout) {
    Bytes block;
    block.reserve(kColumnLayoutBytes);
    for (std::uint32_t property : layout.properties) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            block.push_back(static_cast<std::uint8_t>(property >> shift));
        }
    }
    for (std::uint16_t width : layout.widths) {
        block.push_back(static_cast<std::uint8_t>(width >> 8));
        block.push_back(static_cast<std::uint8_t>(width));
    }
    return block;
}

std::optional<ColumnLayout> DecodeColumnLayout(const Bytes& block) {
    if (block.size() != kColumnLayoutBytes) {
        return std::nullopt;
    }
    ColumnLayout layout;
    for (std::size_t i = 0; i < kColumnSlots; ++i) {
        const std::uint8_t* p = &block[4 * i];
        layout.properties[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        // Widths start at byte 64, after 16 four-byte properties; the bytes 01 2C read back as
        // 300.
        const std::uint8_t* w = &block[64 + 2 * i];
        layout.widths[i] = static_cast<std::uint16_t>((w[0] << 8) | w[1]);
    }
    return layout;
}

std::uint32_t SortPropertyForStoredColumn(std::uint32_t stored) {
    // Stored 7 gives 0x407; 6 and 14 are not accepted and give the Name column.
    const bool known = (stored >= 1 && stored <= 5) || (stored >= 7 && stored <= 13) ||
                       stored == 1000 || (stored >= 1024 && stored <= 1027) || stored == 2048 ||
                       stored == 6000 || stored == 10004;
    return known ? stored + 0x400 : kNameColumn;
}

}  // namespace zl

#pragma once
// Little-endian fields of a Windows program file, read where a hostile file
// may have put its offsets: nothing when the field does not lie wholly
// inside the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/der_reader.h"

namespace dravenor::core::authenticode {

inline constexpr std::uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;  // optional header magic

inline std::optional<std::uint32_t> Read32(der::Bytes bytes, std::size_t at) noexcept {
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

inline std::optional<std::uint16_t> Read16(der::Bytes bytes, std::size_t at) noexcept {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace dravenor::core::authenticode

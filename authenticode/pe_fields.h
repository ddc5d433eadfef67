#pragma once
// The headers of a Windows program file, read where a hostile file may have
// put its offsets: every field is read only when it lies wholly inside the
// bytes, and nothing is returned otherwise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode {

// A program file read in pieces where it lies (a file through its handle):
// the parsers never hold more of it than the piece they look at.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    // How many bytes may be read: the image up to its certificate table.
    virtual std::uint64_t Size() const noexcept = 0;
    // Fills `into` from `offset`; false when the bytes cannot all be read.
    virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept = 0;
};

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

// Where the parts of the PE headers lie, as offsets into the file.
struct PeHeaders {
    std::size_t optionalHeader = 0;  // the optional header's first byte
    std::size_t sectionTable = 0;    // just after the optional header
    std::uint16_t sectionCount = 0;
    std::size_t directories = 0;  // the first data directory entry
    std::uint32_t directoryCount = 0;

    // The offset of data directory `index` (its address and size, 4 bytes
    // each), when the optional header holds that entry.
    std::optional<std::size_t> Directory(std::size_t index) const noexcept {
        const std::size_t entry = directories + index * 8;
        if (index >= directoryCount || entry + 8 > sectionTable) return std::nullopt;
        return entry;
    }
};

// Nothing when the bytes are no PE image (no "MZ", no "PE\0\0", no PE32 or
// PE32+ optional header).
std::optional<PeHeaders> ReadPeHeaders(der::Bytes file) noexcept;

}  // namespace dravenor::authenticode

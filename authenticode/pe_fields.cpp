/*
 * Follows the offset stored at byte 60 to the PE signature and derives from it where the optional
 * header, directories and section table begin.
 */
#include "authenticode/pe_fields.h"

namespace dravenor::authenticode {

std::optional<PeHeaders> ReadPeHeaders(der::Bytes file) noexcept {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
    // The 64-byte minimum above covers bytes 60 to 63, so this read has a value.
    const std::size_t pe = *Read32(file, 60);
    const auto signature = Read32(file, pe);
    if (!signature || *signature != 0x00004550) return std::nullopt;  // "PE\0\0"
    const auto sectionCount = Read16(file, pe + 6);
    const auto optionalSize = Read16(file, pe + 20);
    PeHeaders headers;
    headers.optionalHeader = pe + 24;
    const auto magic = Read16(file, headers.optionalHeader);
    if (!sectionCount || !optionalSize || !magic || (*magic != kPe32 && *magic != kPe32Plus)) return std::nullopt;
    headers.directories = headers.optionalHeader + (*magic == kPe32 ? 96 : 112);
    // The directory count is the 4 bytes just before the first directory.
    const auto directoryCount = Read32(file, headers.directories - 4);
    if (!directoryCount) return std::nullopt;
    headers.sectionTable = headers.optionalHeader + *optionalSize;
    headers.sectionCount = *sectionCount;
    headers.directoryCount = *directoryCount;
    return headers;
}

}  // namespace dravenor::authenticode

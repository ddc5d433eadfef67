#include "core/authenticode_image.h"

#include <cstdint>

namespace dravenor::authenticode {
namespace {

std::optional<std::uint32_t> Read32(der::Bytes bytes, std::size_t at) noexcept {
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

std::optional<std::uint16_t> Read16(der::Bytes bytes, std::size_t at) noexcept {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

constexpr std::uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr std::uint16_t kRevision2 = 0x0200, kPkcsSignedData = 0x0002;
constexpr std::size_t kSecurityDirectory = 4;  // index in the data directories

}  // namespace

std::optional<ImageLayout> FindSignature(der::Bytes file) noexcept {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') return std::nullopt;
    const std::size_t pe = *Read32(file, 60);
    const auto peSignature = Read32(file, pe);
    if (!peSignature || *peSignature != 0x00004550) return std::nullopt;  // "PE\0\0"
    const auto optionalSize = Read16(file, pe + 20);
    const std::size_t optional = pe + 24;
    const auto magic = Read16(file, optional);
    if (!optionalSize || !magic || (*magic != kPe32 && *magic != kPe32Plus)) return std::nullopt;
    const std::size_t directories = optional + (*magic == kPe32 ? 96 : 112);
    const auto directoryCount = Read32(file, directories - 4);
    const std::size_t checksum = optional + 64;
    const std::size_t security = directories + kSecurityDirectory * 8;
    if (!directoryCount || *directoryCount <= kSecurityDirectory || security + 8 > optional + *optionalSize) {
        return std::nullopt;
    }
    const auto tableOffset = Read32(file, security);
    const auto tableSize = Read32(file, security + 4);
    if (!tableOffset || !tableSize || *tableSize < 8) return std::nullopt;  // unsigned
    if (*tableOffset < security + 8 || *tableOffset > file.size() || file.size() - *tableOffset != *tableSize) {
        return std::nullopt;
    }
    const auto entryLength = Read32(file, *tableOffset);
    const auto revision = Read16(file, *tableOffset + 4);
    const auto type = Read16(file, *tableOffset + 6);
    if (!entryLength || *entryLength < 8 || *entryLength > *tableSize || *revision != kRevision2 ||
        *type != kPkcsSignedData) {
        return std::nullopt;
    }
    // The entry is padded to eight bytes; the signature is the one DER element at its start.
    der::Reader reader(file.subspan(*tableOffset + 8, *entryLength - 8));
    const std::optional<der::Element> signature = reader.Next(der::kSequence);
    if (!signature) return std::nullopt;

    ImageLayout layout;
    layout.hashedRanges = {
        {0, checksum}, {checksum + 4, security - checksum - 4}, {security + 8, *tableOffset - security - 8}};
    layout.signature = signature->whole;
    return layout;
}

}  // namespace dravenor::authenticode

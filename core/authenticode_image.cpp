#include "core/authenticode_image.h"

#include <cstdint>

#include "core/pe_fields.h"

namespace dravenor::core::authenticode {
namespace {

constexpr std::uint16_t kRevision2 = 0x0200, kPkcsSignedData = 0x0002;
constexpr std::size_t kSecurityDirectory = 4;  // index in the data directories
// Far above any real signature with its chain and time stamps.
constexpr std::uint32_t kMaxTableSize = 1 << 20;

// Where the header's checksum and the certificate table's directory entry
// are, and what that entry says.
struct SecurityDirectory {
    std::size_t checksum, entry;
    std::uint32_t tableOffset, tableSize;
};

std::optional<SecurityDirectory> FindSecurityDirectory(der::Bytes file) noexcept {
    const auto headers = ReadPeHeaders(file);
    if (!headers) return std::nullopt;
    const auto security = headers->Directory(kSecurityDirectory);
    if (!security) return std::nullopt;
    const auto tableOffset = Read32(file, *security);
    const auto tableSize = Read32(file, *security + 4);
    if (!tableOffset || !tableSize) return std::nullopt;
    return SecurityDirectory{headers->optionalHeader + 64, *security, *tableOffset, *tableSize};
}

}  // namespace

bool HasCertificateTable(der::Bytes file) noexcept {
    const auto directory = FindSecurityDirectory(file);
    return directory && directory->tableSize != 0;
}

std::optional<ImageLayout> FindSignature(der::Bytes file) noexcept {
    const auto directory = FindSecurityDirectory(file);
    if (!directory || directory->tableSize < 8) return std::nullopt;  // unsigned
    const std::size_t checksum = directory->checksum, security = directory->entry;
    const std::uint32_t tableOffset = directory->tableOffset, tableSize = directory->tableSize;
    if (tableSize > kMaxTableSize || tableOffset < security + 8 || tableOffset > file.size() ||
        file.size() - tableOffset != tableSize) {
        return std::nullopt;
    }
    const der::Bytes table = file.subspan(tableOffset);
    const std::uint32_t entryLength = *Read32(table, 0);
    if (*Read16(table, 4) != kRevision2 || *Read16(table, 6) != kPkcsSignedData) return std::nullopt;
    der::Reader reader(table.subspan(8));
    const std::optional<der::Element> signature = reader.Next(der::kSequence);
    if (!signature) return std::nullopt;
    // One entry: the DER, then zero bytes up to the next multiple of eight and
    // nothing else. The entry's own length may count that padding or not
    // (signing tools differ); the table's always does.
    const std::size_t unpadded = 8 + signature->whole.size();
    const std::size_t padded = (unpadded + 7) / 8 * 8;
    if (tableSize != padded || (entryLength != unpadded && entryLength != padded)) return std::nullopt;
    for (std::size_t i = unpadded; i < padded; ++i) {
        if (table[i] != 0) return std::nullopt;
    }

    ImageLayout layout;
    layout.hashedRanges = {
        {0, checksum}, {checksum + 4, security - checksum - 4}, {security + 8, tableOffset - security - 8}};
    layout.signature = signature->whole;
    layout.tableOffset = tableOffset;
    return layout;
}

}  // namespace dravenor::core::authenticode

/*
 * Finds the certificate table through the PE headers and decides whether its bytes hold one
 * signature and nothing else. LocateTable reads the position, TablePlacedRight judges it against
 * the file's size before the table is read, and CheckTable repeats that judgement, parses the
 * entry and lists the ranges to hash. A refusal is an empty result or false, without a reason.
 */
#include "authenticode/authenticode_image.h"

#include <cstdint>

#include "authenticode/pe_fields.h"

namespace dravenor::authenticode {
namespace {

constexpr std::uint16_t kRevision2 = 0x0200, kPkcsSignedData = 0x0002;
constexpr std::size_t kSecurityDirectory = 4;  // index in the data directories

}  // namespace

std::optional<TableLocation> LocateTable(der::Bytes headers) noexcept {
    const auto pe = ReadPeHeaders(headers);
    if (!pe) return std::nullopt;
    const auto security = pe->Directory(kSecurityDirectory);
    if (!security) return std::nullopt;
    // Unlike the other directories, this one holds a file offset, not an address in the loaded
    // image.
    const auto tableOffset = Read32(headers, *security);
    const auto tableSize = Read32(headers, *security + 4);
    if (!tableOffset || !tableSize || *tableSize == 0) return std::nullopt;
    // The checksum lies 64 bytes into the optional header in both PE32 and PE32+.
    return TableLocation{pe->optionalHeader + 64, *security, *tableOffset, *tableSize};
}

bool TablePlacedRight(const TableLocation& location, std::uint64_t fileSize) noexcept {
    // The offset is compared with the file's size before the subtraction, which could otherwise
    // wrap around.
    return location.tableSize >= 8 && location.tableSize <= kMaxTableSize &&
           location.tableOffset >= location.entry + 8 && location.tableOffset <= fileSize &&
           fileSize - location.tableOffset == location.tableSize;
}

std::optional<ImageLayout> CheckTable(const TableLocation& location, std::uint64_t fileSize,
                                      der::Bytes table) noexcept {
    if (!TablePlacedRight(location, fileSize) || table.size() != location.tableSize) return std::nullopt;
    // At least 8 bytes are known to be there, so these reads cannot come back empty.
    const std::uint32_t entryLength = *Read32(table, 0);
    if (*Read16(table, 4) != kRevision2 || *Read16(table, 6) != kPkcsSignedData) return std::nullopt;
    der::Reader reader(table.subspan(8));
    const std::optional<der::Element> signature = reader.Next(der::kSequence);
    if (!signature) return std::nullopt;
    // One entry: the DER, then zero bytes up to the next multiple of eight and
    // nothing else. The entry's own length may count that padding or not
    // (signing tools differ); the table's always does.
    const std::size_t unpadded = 8 + signature->whole.size();
    // A DER of 1397 bytes gives 1405 unpadded and 1408 padded: three zero bytes must follow.
    const std::size_t padded = (unpadded + 7) / 8 * 8;
    if (location.tableSize != padded || (entryLength != unpadded && entryLength != padded)) return std::nullopt;
    for (std::size_t i = unpadded; i < padded; ++i) {
        if (table[i] != 0) return std::nullopt;
    }

    const std::uint64_t checksum = location.checksum, security = location.entry, tableOffset = location.tableOffset;
    ImageLayout layout;
    layout.hashedRanges = {
        {0, checksum}, {checksum + 4, security - checksum - 4}, {security + 8, tableOffset - security - 8}};
    layout.signature = signature->whole;
    layout.tableOffset = tableOffset;
    return layout;
}

}  // namespace dravenor::authenticode

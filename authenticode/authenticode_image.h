#pragma once
// Where a Windows program file keeps its Authenticode signature and which of
// its bytes the signature's image digest covers. Portable: the file is bytes
// in memory, so the rules are tested and fuzzed without Windows.
//
// The digest covers the whole file up to the certificate table except the
// header's checksum and the table's directory entry (the signer cannot know
// them beforehand). Nothing in the table is covered, so it must hold nothing
// but the signature: exactly one WIN_CERTIFICATE (revision 2.0, PKCS #7
// SignedData) whose content is one DER SignedData and at most seven zero
// bytes of padding to the next multiple of eight, at most 1 MiB, and the
// last thing in the file. Bytes anywhere else there would be nobody's, and a
// self-extracting package that reads its payload from the end of its own
// file would unpack them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode {

// The largest certificate table accepted: far above any real signature with
// its chain and time stamps; it is read into memory as one piece.
inline constexpr std::uint32_t kMaxTableSize = 1 << 20;

// Where the header's checksum and the certificate table's directory entry
// lie, and what that entry says.
struct TableLocation {
    std::size_t checksum = 0, entry = 0;
    std::uint32_t tableOffset = 0, tableSize = 0;
};

// From the file's first bytes (the PE headers; 4 KiB hold them in any image
// a linker writes): nothing when they are no PE image or their directory
// names no certificate table (size 0).
std::optional<TableLocation> LocateTable(der::Bytes headers) noexcept;

struct ImageLayout {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hashedRanges;  // offset, length; in file order
    der::Bytes signature;           // the PKCS #7 SignedData of the certificate entry (DER, no padding)
    std::uint64_t tableOffset = 0;  // where the certificate table starts: every byte before it is signed but
                                    // the checksum and the table's directory entry
};

// Whether the table lies where the rules above want it (the end of a file of
// `fileSize` bytes, at most kMaxTableSize, after the headers) and holds
// nothing but one signature and its padding. `table` is its bytes as read;
// the layout's signature points into them.
std::optional<ImageLayout> CheckTable(const TableLocation& location, std::uint64_t fileSize, der::Bytes table) noexcept;

// Whether the table lies where it may be read: the file's end, at most
// kMaxTableSize; checked before its bytes are read.
bool TablePlacedRight(const TableLocation& location, std::uint64_t fileSize) noexcept;

}  // namespace dravenor::authenticode

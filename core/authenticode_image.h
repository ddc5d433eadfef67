#pragma once
// Where a Windows program file keeps its Authenticode signature and which of
// its bytes the signature's image digest covers. Portable: the file is bytes
// in memory, so the rules are tested and fuzzed without Windows.
//
// The digest covers the whole file up to the certificate table except the
// header's checksum and the table's directory entry (the signer cannot know
// them beforehand). We accept only files whose table is the last thing in the
// file, as a signing tool leaves it: bytes after it would run unsigned.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/der_reader.h"

namespace dravenor::authenticode {

struct ImageLayout {
    std::vector<std::pair<std::size_t, std::size_t>> hashedRanges;  // offset, length; in file order
    der::Bytes signature;  // the PKCS #7 SignedData of the first certificate entry (DER, no padding)
};

// Nothing when the file is not a PE image, carries no signature, or its
// certificate table is out of place.
std::optional<ImageLayout> FindSignature(der::Bytes file) noexcept;

}  // namespace dravenor::authenticode

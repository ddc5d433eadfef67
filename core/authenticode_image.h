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
#include <optional>
#include <utility>
#include <vector>

#include "core/der_reader.h"

namespace dravenor::core::authenticode {

struct ImageLayout {
    std::vector<std::pair<std::size_t, std::size_t>> hashedRanges;  // offset, length; in file order
    der::Bytes signature;         // the PKCS #7 SignedData of the certificate entry (DER, no padding)
    std::size_t tableOffset = 0;  // where the certificate table starts: every byte before it is signed but
                                  // the checksum and the table's directory entry
};

// Nothing when the file is not a PE image, carries no signature, or its
// certificate table breaks a rule above.
std::optional<ImageLayout> FindSignature(der::Bytes file) noexcept;

// Whether the file is a PE image whose directory names a certificate table at
// all, whatever its layout: tells a file that is not signed from one whose
// table breaks the rules.
bool HasCertificateTable(der::Bytes file) noexcept;

}  // namespace dravenor::core::authenticode

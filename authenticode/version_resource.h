#pragma once
// What a pattern package's own version resource says it is. A package names
// itself in its VERSIONINFO (OriginalFilename, or failing it InternalName);
// when that name is LPT$<n>.exe, n must be the version the server announced,
// so that an old package the publisher once signed cannot be served under a
// newer number. Portable and safe on any bytes: every offset and length is
// checked against the image, and the work is bounded.
//
// Only bytes the signature covers may decide: give it the image up to its
// certificate table. It is read in pieces (the headers, each directory, each
// entry, each version resource of at most 64 KiB), never whole. Resource bytes are taken only from section data that
// lies after the section table, so the header fields a signature leaves
// uncovered (the checksum, the certificate table's directory entry) are never
// read as a name.
#include <cstdint>
#include <string>
#include <vector>

#include "authenticode/pe_fields.h"

namespace dravenor::authenticode {

// The OriginalFilename of each string table of each version resource (every
// name and language under RT_VERSION), or its InternalName where it has no
// OriginalFilename; UTF-8, up to the first NUL. Empty when the image has no
// readable version resource.
std::vector<std::string> VersionResourceNames(const ImageReader& image);

enum class PackageNameMatch {
    kNoClaim,       // no version resource, or no name of the form LPT$<number>.exe
    kSameVersion,   // every such name has the announced number
    kOtherVersion,  // some such name has another number (or one past 32 bits)
};

// LPT$<number>.exe (decimal, a minus sign for a negative one) with letters in any case. Several string tables are
// judged strictly: one name of another number is enough to refuse.
PackageNameMatch MatchPackageName(const ImageReader& image, std::int32_t announcedVersion) noexcept;

}  // namespace dravenor::authenticode

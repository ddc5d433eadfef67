#pragma once
// An RFC 3161 time stamp on an Authenticode signature: the time an authority
// vouches that the signature existed, so that certificates are judged then
// and not at the (perhaps much later, perhaps wrong) clock of this PC.
#include <optional>
#include <string>
#include <vector>

#include "core/signed_data.h"
#include "sys/signed_message.h"

namespace dravenor::sys {

// The time of the first valid time stamp on `signature`, or nothing. Valid:
// the stamp's imprint is the digest of the signature value, the authority's
// signature over its signed data verifies, its messageDigest matches, the
// authority's certificate is for time stamping and, at the stamped time,
// either walks to a pin or chains to a root this machine trusts. An
// authority nobody trusts could name any time at all.
std::optional<FILETIME> TimeStampedAt(const signed_data::SignedData& signature, HCERTSTORE pool,
                                      const std::vector<std::string>& pins, const Hasher& hasher);

}  // namespace dravenor::sys

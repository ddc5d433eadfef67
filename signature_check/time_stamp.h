#pragma once
// RFC 3161 time stamps on an Authenticode signature: the time an authority
// vouches that the signature existed, so that certificates are judged then
// and not at the (perhaps much later, perhaps wrong) clock of this PC.
#include <optional>
#include <string>
#include <vector>

#include "authenticode/signed_data.h"
#include "signature_check/certificate_walk.h"
#include "signature_check/signed_message.h"

namespace dravenor::sys {

struct TimeStamps {
    // The time of the first valid stamp. Valid: the stamp's imprint is the
    // digest of the signature value, the authority's signature over its
    // signed data verifies, its messageDigest matches, the authority's
    // certificate is for time stamping and, at the stamped time, either walks
    // to a pin or chains to a root this machine trusts, every link and key of
    // that way strong. An authority nobody trusts could name any time at all.
    std::optional<FILETIME> time;
    // Every stamp is valid: a stamp that is not is bytes nobody vouches for,
    // and refuses the signature (it does not count as no stamp).
    bool allValid = true;
    // Of every stamp that decodes: the certificates its token carries, and
    // its authority's certificate with the way up that the walk found (the
    // certificates that serve that stamp).
    std::vector<UniqueCertStore> carried;
    std::vector<UniqueCertContext> authorities;
    // A stamp whose authority's walk met a weak link or key (and reached no
    // pin by another way): the signature is refused for it, as for a weak
    // link of its own. kPinned: none did.
    WalkEnd weakness = WalkEnd::kPinned;
};

TimeStamps ReadTimeStamps(const authenticode::signed_data::SignedData& signature, HCERTSTORE pool,
                          const authenticode::SignerPins& pins, const Hasher& hasher, LinkVerifier& verifier);

}  // namespace dravenor::sys

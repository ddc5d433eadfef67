#pragma once
// Whom a decision's certificates are vouched for by. A certificate is
// vouched for when a pin names its exact bytes, when the machine's ROOT
// store holds it, or when a trusted key signed it (a strong, verified link).
// A key is trusted when a pin names it, when it is the key of a pinned
// certificate or of a certificate in ROOT, when it made the signature that a
// vouched-for certificate carries (nobody else can have made that
// signature), or when it is the key of a vouched-for certificate. Nothing
// else makes a key trusted, so an attacker's own keys never become trusted,
// whatever he chains them to: a certificate that carries a pinned key but
// was signed by his CA, or a copy of a root whose own signature is garbage,
// is vouched for by nobody.
#include <vector>

#include "authenticode/signer_pins.h"
#include "signature_check/certificate_walk.h"

namespace dravenor::sys {

// Whether every certificate of `required` is vouched for. `pool`: the
// certificates whose keys may have signed them (those the package carries
// and the machine's stores); `root`: the machine's ROOT store (may be null).
// Each link is verified at most once and spends from `verifier`.
bool AllVouchedFor(const std::vector<PCCERT_CONTEXT>& required, HCERTSTORE pool, HCERTSTORE root,
                   const authenticode::SignerPins& pins, LinkVerifier& verifier);

// Whether `store` (the machine's Disallowed store) holds one of `certificates`.
bool AnyIn(const std::vector<PCCERT_CONTEXT>& certificates, HCERTSTORE store);

}  // namespace dravenor::sys

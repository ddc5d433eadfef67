#pragma once
// Which public keys a package's signature may use at all: RSA of 2048 to
// 8192 bits with a public exponent of at most 32 bits, or EC on P-256, P-384
// or P-521. A smaller key can be broken; a larger one, or a huge exponent,
// makes each verification cost what an attacker likes. Judged from the
// SubjectPublicKeyInfo's bytes before any verification is made with the key.
// Portable, so tested natively and fuzzed.
#include <string_view>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode {

inline constexpr unsigned kMinRsaBits = 2048;
inline constexpr unsigned kMaxRsaBits = 8192;

// What one verification with the key costs, in units of one verification
// with a 2048-bit RSA key of exponent 65537 (or P-256): the modulus's
// length in 2048-bit steps, squared, times the exponent's work (its bits
// plus its one bits) in steps of 65537's 19; 2, 4 for P-384 and P-521. 0 for a key out of bounds. A budget in
// these units bounds a decision's time, not only its count of verifications.
// `algorithmOid`: the key's algorithm (dotted), `parameters`: that
// algorithm's parameters (whole DER, empty when absent), `key`: the
// subjectPublicKey BIT STRING's contents after its unused-bits byte.
unsigned VerificationCost(std::string_view algorithmOid, der::Bytes parameters, der::Bytes key) noexcept;

}  // namespace dravenor::authenticode

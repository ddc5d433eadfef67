#pragma once
// Which public keys a package's signature may use at all: RSA of 2048 to
// 8192 bits with a public exponent of at most 32 bits, or EC on P-256, P-384
// or P-521. A smaller key can be broken; a larger one, or a huge exponent,
// makes each verification cost what an attacker likes. Judged from the
// SubjectPublicKeyInfo's bytes before any verification is made with the key.
// Portable, so tested natively and fuzzed.
#include <string_view>

#include "core/der_reader.h"

namespace dravenor::core::authenticode {

inline constexpr unsigned kMinRsaBits = 2048;
inline constexpr unsigned kMaxRsaBits = 8192;

// `algorithmOid`: the key's algorithm (dotted), `parameters`: that
// algorithm's parameters (whole DER, empty when absent), `key`: the
// subjectPublicKey BIT STRING's contents after its unused-bits byte.
bool KeyWithinBounds(std::string_view algorithmOid, der::Bytes parameters, der::Bytes key) noexcept;

}  // namespace dravenor::core::authenticode

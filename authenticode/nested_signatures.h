#pragma once
// A package's signatures: the primary one and those nested in it (a package
// signed twice, for instance with two keys or two digests). Every one of
// them must pass: each is bytes of the certificate table, and one that fails
// is bytes nobody vouches for.
#include <cstddef>
#include <vector>

#include "authenticode/der_reader.h"
#include "authenticode/signed_data.h"

namespace dravenor::authenticode::signed_data {

struct ListedSignature {
    SignedData parsed;
    der::Bytes encoded;  // its ContentInfo's whole DER
};

// The primary signature first, then each value of its nested-signature
// attributes that parses, in their order. Nested signatures nest no further
// (Windows reads one level), so their own attributes are not searched.
std::vector<ListedSignature> ListSignatures(const SignedData& primary, der::Bytes primaryEncoded);

}  // namespace dravenor::authenticode::signed_data

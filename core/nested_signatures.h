#pragma once
// A package's signatures: the primary one and those nested in it (a package
// signed twice, for instance with two keys or two digests). One that passes
// is enough, since each covers the whole image by itself.
#include <cstddef>
#include <vector>

#include "core/der_reader.h"
#include "core/signed_data.h"

namespace dravenor::core::signed_data {

struct ListedSignature {
    SignedData parsed;
    der::Bytes encoded;  // its ContentInfo's whole DER
};

// The primary signature first, then each value of its nested-signature
// attributes that parses, in their order. Nested signatures nest no further
// (Windows reads one level), so their own attributes are not searched.
std::vector<ListedSignature> ListSignatures(const SignedData& primary, der::Bytes primaryEncoded);

// Which signature's verdict stands for the package: that of the first
// signature that passes, else the primary's. Offer the verdicts in the
// order of ListSignatures.
class StandingVerdict {
public:
    // Whether the verdict on signature `index` now stands (replacing the one before).
    bool Offer(std::size_t index, bool passes) noexcept;
    // The signature that passed (0: the primary), -1 when none did.
    int Passing() const noexcept { return passing_; }

private:
    bool any_ = false;
    int passing_ = -1;
};

}  // namespace dravenor::core::signed_data

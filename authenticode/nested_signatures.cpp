/*
 * Flattens a parsed signature and those one level down in its unsigned attributes into one list.
 */
#include "authenticode/nested_signatures.h"

#include <utility>

namespace dravenor::authenticode::signed_data {

std::vector<ListedSignature> ListSignatures(const SignedData& primary, der::Bytes primaryEncoded) {
    // The primary goes in unconditionally, so the result holds at least one entry.
    std::vector<ListedSignature> signatures{{primary, primaryEncoded}};
    for (const Attribute& attribute : primary.unsignedAttributes) {
        if (attribute.type != kNestedSignatureOid) continue;
        for (der::Bytes nested : attribute.values) {
            if (auto parsed = Parse(nested)) signatures.push_back({std::move(*parsed), nested});
        }
    }
    return signatures;
}

}  // namespace dravenor::authenticode::signed_data

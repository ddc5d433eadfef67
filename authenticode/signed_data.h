#pragma once
// The parts of a PKCS #7 SignedData that the package check compares itself:
// what was signed (the content and the signer's messageDigest attribute),
// the signer's signature value (what a time stamp vouches for) and the
// unsigned attributes (time stamps, nested signatures). The signature itself
// is verified by CryptoAPI; these are the comparisons it leaves to us or
// does differently on Windows and Wine. Portable, so tested natively.
#include <optional>
#include <string>
#include <vector>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode::signed_data {

inline constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
inline constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
inline constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
inline constexpr char kTstInfoOid[] = "1.2.840.113549.1.9.16.1.4";
// Unsigned attributes of an Authenticode signer.
inline constexpr char kRfc3161TimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";
inline constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
inline constexpr char kCountersignatureOid[] = "1.2.840.113549.1.9.6";  // PKCS #9, legacy time stamps

struct Attribute {
    std::string type;
    std::vector<der::Bytes> values;  // each value's whole DER
};

struct SignedData {
    std::string contentType;
    der::Element content;  // the element inside the content's [0]
    std::size_t signerCount = 0;
    bool hasRevocationLists = false;  // the crls field is there (whatever it holds)
    // Of the first signer:
    std::string digestAlgorithm;  // dotted OID
    std::optional<der::Bytes> messageDigest;
    der::Bytes encryptedDigest;  // the signature value
    std::vector<Attribute> unsignedAttributes;
};

// `contentInfo`: ContentInfo { signedData, [0] SignedData }.
std::optional<SignedData> Parse(der::Bytes contentInfo);

// Whether the signature carries no bytes nobody vouches for in its unsigned
// attributes: one signer (the attributes of another would go unread), and
// only the unsigned attributes that the check reads or Windows itself writes,
// each value of its type's form: RFC 3161 time-stamp tokens, nested
// Authenticode signatures (themselves held to the same rules, but nesting no
// further: Windows reads one level), legacy countersignatures (a SignerInfo).
// Any other attribute could carry anything past the signature.
bool HasOnlyKnownUnsignedAttributes(const SignedData& signature) noexcept;

// Whether the signature, a nested one or a time-stamp token has a crls
// field: revocation lists that nothing reads are bytes nobody vouches for,
// and this check never takes its revocation verdict from them.
bool CarriesRevocationLists(const SignedData& signature) noexcept;

// Authenticode's SpcIndirectDataContent: the image digest and its algorithm.
struct IndirectData {
    std::string digestAlgorithm;
    der::Bytes digest;
};
std::optional<IndirectData> ParseIndirectData(const der::Element& content);

// RFC 3161 TSTInfo (inside the token's OCTET STRING): what was stamped and when.
struct TimeStampInfo {
    std::string imprintAlgorithm;
    der::Bytes imprint;
    der::UtcTime time;
};
std::optional<TimeStampInfo> ParseTimeStampInfo(der::Bytes tstInfo);

}  // namespace dravenor::authenticode::signed_data

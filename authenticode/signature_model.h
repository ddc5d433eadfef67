#pragma once
// The strict model of a package's certificate table, and of the version
// file's detached signature: only what the check understands and uses. The table runs only when it is, byte for byte,
// the DER encoding of its model (canonical_table.h): whatever the model does not hold (an unknown field, an extra entry
// of a set, a parameter, a BER form, a length or integer that is not minimal) cannot survive the round trip, so every
// byte of the table is either a field of the model, signed, or fixed by the allow-lists below.
//
// Held as the bytes a key signs (their contents; the header is encoded
// again): the signed part of each carried certificate, the content (the
// Authenticode SpcIndirectData, a token's TSTInfo) and each signed
// attribute's values. Everything else is a field of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode::model {

// The digests a signature may rest on; the parameters absent or NULL, as
// the table has them (signing tools write either).
enum class Digest : std::uint8_t { kSha256, kSha384, kSha512 };
struct DigestAlgorithm {
    Digest digest = Digest::kSha256;
    bool nullParameters = true;
};
// A signer's signature algorithm: its parameters are fixed by its kind
// (NULL for RSA, absent for ECDSA).
enum class SignatureAlgorithm : std::uint8_t {
    kRsa,  // rsaEncryption: the digest is the signer's digest algorithm
    kSha256Rsa,
    kSha384Rsa,
    kSha512Rsa,
    kEcdsaSha256,
    kEcdsaSha384,
    kEcdsaSha512,
};

// One element that a key signed: its tag and contents.
struct SignedElement {
    std::uint8_t tag = 0;
    der::Bytes contents;
};

struct Certificate {
    SignedElement toBeSigned;
    der::Bytes signatureValue;  // the BIT STRING's bits (it has no unused bits)
    // Read from the signed part, for the model's rules. The outer
    // signatureAlgorithm is not held: it is encoded as a copy of this.
    der::Bytes signatureField;  // whole DER
    der::Bytes issuer;          // whole DER of the Name
    std::vector<std::uint8_t> serial;
    std::string keyAlgorithm;  // dotted OID of the subject's public key
};

struct Attribute {
    std::string type;  // dotted OID
    std::vector<SignedElement> values;
};

// Its version is not held: 1 (it names its certificate by issuer and serial number).
struct SignerInfo {
    der::Bytes issuer;                 // whole DER of the Name
    std::vector<std::uint8_t> serial;  // minimal INTEGER contents
    DigestAlgorithm digest;
    std::vector<Attribute> signedAttributes;  // in the table's order
    SignatureAlgorithm signatureAlgorithm = SignatureAlgorithm::kRsa;
    der::Bytes signature;
};

// Where a signature stands: the unsigned attributes each may carry differ.
enum class Place : std::uint8_t {
    kPrimary,    // RFC 3161 time stamps and nested signatures
    kNested,     // RFC 3161 time stamps
    kTimeStamp,  // none
    // A detached signature over a file (the version file's .p7s, as
    // `openssl cms -sign -binary` writes it): id-data with its content left
    // out, and no unsigned attributes.
    kDetached,
};

struct SignedMessage;
struct UnsignedAttribute {
    bool nested = false;  // else a time stamp
    std::vector<SignedMessage> values;
};

// ContentInfo { signedData, [0] SignedData } with one signer and no crls.
// Not held: digestAlgorithms (the signer's digest algorithm, once) and the
// version (1 for Authenticode's PKCS #7 signatures and for a detached
// signature over data, 3 for a time-stamp token, as RFC 5652 5.1 computes it
// for a content other than data).
struct SignedMessage {
    Place place = Place::kPrimary;
    std::string contentType;  // dotted OID
    SignedElement content;    // empty for a detached signature: the signed bytes are the file's
    std::vector<Certificate> certificates;
    SignerInfo signer;
    std::vector<UnsignedAttribute> unsignedAttributes;  // in the table's order
};

// The model of `contentInfo` as the signature in `place`, or the rule of the
// model it cannot meet (in `refusal`): a field the model needs that is not
// there, an algorithm off the allow-list, an attribute it does not allow.
// Fields it does not hold are not looked at: the round trip refuses them.
std::optional<SignedMessage> Parse(der::Bytes contentInfo, Place place, std::string& refusal);

// The model's rules that relate its fields (`refusal` names the first that
// fails): the signature algorithm agrees with the digest and with the key of
// the signer's certificate, which the signature carries exactly once; no two
// carried certificates share their signed part or their issuer and serial
// number; an ECDSA signature value is a canonical pair of integers; the same
// for every token and nested signature.
bool MeetsRules(const SignedMessage& message, std::string& refusal);

}  // namespace dravenor::authenticode::model

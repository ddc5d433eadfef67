/*
 * Decides whether a signature's bytes are exactly what its parsed model encodes to. Verdict has
 * Parse turn the input into a SignedMessage, ToDer builds a tree of nodes from that model alone,
 * and the tree's encoding is compared with the input, so bytes the model does not account for show
 * up as a difference. Only then are the model's rules asked. The names given to nodes label the
 * fields for the refusal text.
 */
#include "authenticode/canonical_table.h"

#include <utility>

namespace dravenor::authenticode::model {
namespace {

using der::Node;

// Context-specific constructed tags: 0x80 for the class, 0x20 for constructed, and the number in
// the low bits, so [1] is 0x80 + 0x20 + 1 = 0xA1.
constexpr std::uint8_t kContext0 = 0xA0;
constexpr std::uint8_t kContext1 = 0xA1;
constexpr std::uint8_t kBitString = 0x03;

constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
constexpr char kRfc3161TimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";

// "[3]": the name of a set's or a sequence's element (built up step by step:
// GCC 12 at -O3 warns wrongly of an overlap in the sum of three strings).
std::string Index(std::size_t index) {
    std::string name(1, '[');
    name += std::to_string(index);
    name += ']';
    return name;
}

Node ObjectId(const std::string& dotted, std::string name = {}) {
    return Node::Primitive(der::kObjectId, der::ObjectIdContents(dotted), std::move(name));
}

Node Integer(der::Bytes minimal, std::string name) { return Node::Primitive(der::kInteger, minimal, std::move(name)); }

// Good for 0 to 127 only: the value becomes one content byte, and 128 would be 0x80, which DER
// reads as -128. The versions written here are 1 and 3.
Node SmallInteger(int value, std::string name) {
    return Node::Primitive(der::kInteger, std::vector<std::uint8_t>{static_cast<std::uint8_t>(value)}, std::move(name));
}

Node Null() { return Node::Primitive(der::kNull, der::Bytes()); }

// The contents go in as the model holds them, so here the round trip tests only the tag and length
// in front of them.
Node Element(const SignedElement& element, std::string name = {}) {
    return Node::Primitive(element.tag, element.contents, std::move(name));
}

Node OfDigest(const DigestAlgorithm& algorithm, std::string name = {}) {
    // Indexed by the digest's enum value, so the order must follow that enum: SHA-256, SHA-384,
    // SHA-512.
    static constexpr const char* kOids[] = {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                            "2.16.840.1.101.3.4.2.3"};
    std::vector<Node> parts = der::Children(ObjectId(kOids[static_cast<int>(algorithm.digest)], "algorithm"));
    // Signers write either a NULL or no parameters at all; the model keeps which, so that both
    // forms survive the round trip.
    if (algorithm.nullParameters) parts.push_back(Null());
    // With one part only, back() is the algorithm itself, which must keep its name.
    if (parts.size() > 1) parts.back().name = "parameters";
    return Node::Constructed(der::kSequence, std::move(parts), std::move(name));
}

Node OfSignature(SignatureAlgorithm algorithm, std::string name) {
    // Indexed by the enum value too: plain RSA, RSA with SHA-256, SHA-384 and SHA-512, then ECDSA
    // with the same three. A new algorithm needs its place in both lists.
    static constexpr const char* kOids[] = {
        "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
        "1.2.840.10045.4.3.2",  "1.2.840.10045.4.3.3",   "1.2.840.10045.4.3.4",
    };
    const int index = static_cast<int>(algorithm);
    std::vector<Node> parts = der::Children(ObjectId(kOids[index], "algorithm"));
    // Relies on the RSA values coming first: indexes 0 to 3 get the NULL, 4 to 6 do not.
    if (algorithm <= SignatureAlgorithm::kSha512Rsa) {
        parts.push_back(Null());  // RSA's parameters are NULL, ECDSA's absent
        parts.back().name = "parameters";
    }
    return Node::Constructed(der::kSequence, std::move(parts), std::move(name));
}

std::string AttributeName(const std::string& type) {
    static constexpr std::pair<const char*, const char*> kNames[] = {
        {"1.2.840.113549.1.9.3", "contentType"},
        {"1.2.840.113549.1.9.4", "messageDigest"},
        {"1.2.840.113549.1.9.5", "signingTime"},
        {"1.2.840.113549.1.9.15", "smimeCapabilities"},
        {"1.3.6.1.4.1.311.2.1.11", "spcStatementType"},
        {"1.3.6.1.4.1.311.2.1.12", "spcSpOpusInfo"},
        {"1.2.840.113549.1.9.16.2.12", "signingCertificate"},
        {"1.2.840.113549.1.9.16.2.47", "signingCertificateV2"},
        {"1.2.840.113549.1.9.52", "cmsAlgorithmProtection"},
        {"1.2.840.113549.1.9.25.4", "sequenceNumber"},
    };
    for (const auto& [oid, name] : kNames) {
        if (type == oid) return name;
    }
    // An unlisted type is no error here: its dotted number serves as the label.
    return type;
}

// The outer algorithm is not covered by the certificate's own signature. Because it is written
// from the signed copy, a certificate whose two fields differ cannot match its input.
Node OfCertificate(const Certificate& certificate, std::size_t index) {
    // A BIT STRING's first content byte counts the unused bits of the last one, so a 256-byte
    // signature value makes 257 bytes of contents.
    std::vector<std::uint8_t> bits{0};  // no unused bits
    bits.insert(bits.end(), certificate.signatureValue.begin(), certificate.signatureValue.end());
    return Node::Constructed(der::kSequence,
                             der::Children(Element(certificate.toBeSigned, "tbsCertificate"),
                                           // RFC 5280 4.1.1.2: the same as the signed part's signature field.
                                           Node::Raw(certificate.signatureField, "signatureAlgorithm"),
                                           Node::Primitive(kBitString, std::move(bits), "signatureValue")),
                             Index(index));
}

// Takes the whole message because the unsigned attributes are kept there, not in the signer.
// Through them it calls ToDer again, so the recursion goes as deep as the messages nest.
Node OfSigner(const SignedMessage& message) {
    const SignerInfo& signer = message.signer;
    std::vector<Node> fields;
    // CMS pairs version 1 with a signer named by issuer and serial number, the form written below.
    fields.push_back(SmallInteger(1, "version"));
    fields.push_back(Node::Constructed(
        der::kSequence, der::Children(Node::Raw(signer.issuer, "issuer"), Integer(signer.serial, "serialNumber")),
        "sid"));
    fields.push_back(OfDigest(signer.digest, "digestAlgorithm"));
    std::vector<Node> signedAttributes;
    for (const Attribute& attribute : signer.signedAttributes) {
        std::vector<Node> values;
        for (const SignedElement& value : attribute.values) values.push_back(Element(value));
        signedAttributes.push_back(Node::Constructed(
            der::kSequence, der::Children(ObjectId(attribute.type), Node::Constructed(der::kSet, std::move(values))),
            AttributeName(attribute.type)));
    }
    // The [0] replaces the SET tag in the stored form; the signature itself is computed over the
    // attributes with the SET tag, 0x31.
    fields.push_back(Node::Constructed(kContext0, std::move(signedAttributes), "signedAttrs"));
    fields.push_back(OfSignature(signer.signatureAlgorithm, "signatureAlgorithm"));
    fields.push_back(Node::Primitive(der::kOctetString, signer.signature, "signature"));
    // Without unsigned attributes the field is left out altogether; an empty [1] is never written.
    if (!message.unsignedAttributes.empty()) {
        std::vector<Node> unsignedAttributes;
        for (const UnsignedAttribute& attribute : message.unsignedAttributes) {
            std::vector<Node> values;
            for (std::size_t i = 0; i < attribute.values.size(); ++i) {
                // Each value is a complete signed message of its own, so it is held to the same
                // canonical form as the outer one.
                values.push_back(ToDer(attribute.values[i]));
                values.back().name = Index(i);
            }
            // One flag picks both the type and the label, so an attribute is written either as a
            // nested signature or as a time stamp.
            unsignedAttributes.push_back(
                Node::Constructed(der::kSequence,
                                  der::Children(ObjectId(attribute.nested ? kNestedSignatureOid : kRfc3161TimeStampOid),
                                                Node::Constructed(der::kSet, std::move(values))),
                                  attribute.nested ? "nestedSignature" : "timeStampToken"));
        }
        fields.push_back(Node::Constructed(kContext1, std::move(unsignedAttributes), "unsignedAttrs"));
    }
    return Node::Constructed(der::kSequence, std::move(fields), "signerInfo");
}

}  // namespace

Node ToDer(const SignedMessage& message) {
    std::vector<Node> fields;
    // A time-stamp token is a CMS message whose content is not plain data, which calls for version
    // 3; the other places use 1.
    fields.push_back(SmallInteger(message.place == Place::kTimeStamp ? 3 : 1, "version"));
    // Exactly the signer's digest algorithm, once.
    fields.push_back(Node::Constructed(der::kSet, der::Children(OfDigest(message.signer.digest)), "digestAlgorithms"));
    std::vector<Node> encapsulated = der::Children(ObjectId(message.contentType, "eContentType"));
    // A detached signature names its content's type but does not carry the content, so the [0]
    // wrapper is absent too.
    if (message.place != Place::kDetached) {
        encapsulated.push_back(Node::Constructed(kContext0, der::Children(Element(message.content)), "eContent"));
    }
    fields.push_back(Node::Constructed(der::kSequence, std::move(encapsulated), "encapContentInfo"));
    // As with the unsigned attributes, an empty list means no field, not an empty one.
    // Certificates go out in the model's order.
    if (!message.certificates.empty()) {
        std::vector<Node> certificates;
        for (std::size_t i = 0; i < message.certificates.size(); ++i) {
            certificates.push_back(OfCertificate(message.certificates[i], i));
        }
        fields.push_back(Node::Constructed(kContext0, std::move(certificates), "certificates"));
    }
    // Exactly one signer is written, so an input with a second one cannot match.
    fields.push_back(Node::Constructed(der::kSet, der::Children(OfSigner(message)), "signerInfos"));
    return Node::Constructed(
        der::kSequence,
        der::Children(ObjectId(kSignedDataOid, "contentType"),
                      Node::Constructed(kContext0, der::Children(Node::Constructed(der::kSequence, std::move(fields))),
                                        "signedData")));
}

namespace {

// The round trip and the model's rules, each refusal a sentence that names
// what it judged (`what`: "the certificate table", "the signature").
std::optional<std::string> Verdict(der::Bytes contentInfo, Place place, const std::string& what) try {
    std::string refusal;
    const std::optional<SignedMessage> message = Parse(contentInfo, place, refusal);
    if (!message) return what + " does not fit the signature model: " + refusal;
    const der::Node model = ToDer(*message);
    // DER allows one form for each value: a length of 5 is written 05, so an input with 81 05 in
    // that place would differ.
    if (der::FirstDifference(der::Encode(model, false), contentInfo)) {
        return what + " is not in canonical form: " + der::DifferingField(model, contentInfo);
    }
    // Asked after the comparison, so the rules judge a model known to reproduce the input byte for
    // byte.
    if (!MeetsRules(*message, refusal)) return what + " breaks a rule of the signature model: " + refusal;
    return std::nullopt;
} catch (const std::bad_alloc&) {
    // `what` is a parameter and so still alive in a function try block's handler, while the locals
    // are gone. Exceptions of other types pass to the caller.
    return what + " does not fit the signature model: out of memory";
}

}  // namespace

// An empty result means accepted; a string is the reason for the refusal.
std::optional<std::string> WhyNotCanonical(der::Bytes contentInfo) {
    return Verdict(contentInfo, Place::kPrimary, "the certificate table");
}

// With this place ToDer writes no eContent, so a signature that brings its own content cannot
// match.
std::optional<std::string> WhyDetachedNotCanonical(der::Bytes contentInfo) {
    return Verdict(contentInfo, Place::kDetached, "the version file's signature");
}

}  // namespace dravenor::authenticode::model

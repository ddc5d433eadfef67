/*
 * Turns a signature's DER into a SignedMessage tree and judges that tree. Parse walks the
 * ContentInfo from the outside in and recurses through unsigned attributes into nested signatures
 * and time-stamp tokens, with Place deciding what a level may hold. MeetsRules then takes the
 * finished tree and checks what ties its fields together, such as signer to certificate and
 * algorithm to key. Some fields are read and dropped rather than refused, so a result from Parse
 * alone does not mean that the tree represents the whole input. Refusals travel as a thrown
 * Failure, which the two entry points turn into text.
 */
#include "authenticode/signature_model.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "authenticode/der_writer.h"

namespace dravenor::authenticode::model {
namespace {

// One tag stands for different fields depending on where it is read: 0xA0 is the explicit content,
// the certificates, the signed attributes or a certificate's version, 0xA1 the crls or the
// unsigned attributes.
constexpr std::uint8_t kContext0 = 0xA0;
constexpr std::uint8_t kContext1 = 0xA1;
constexpr std::uint8_t kBitString = 0x03;

// Held as dotted text because that is the form ObjectId returns and the comparisons use.
constexpr char kDataOid[] = "1.2.840.113549.1.7.1";
constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kTstInfoOid[] = "1.2.840.113549.1.9.16.1.4";
constexpr char kRfc3161TimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
constexpr char kCountersignatureOid[] = "1.2.840.113549.1.9.6";
constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
constexpr char kSigningTimeOid[] = "1.2.840.113549.1.9.5";
constexpr char kSmimeCapabilitiesOid[] = "1.2.840.113549.1.9.15";
constexpr char kAlgorithmProtectionOid[] = "1.2.840.113549.1.9.52";
constexpr char kRsaKeyOid[] = "1.2.840.113549.1.1.1";
constexpr char kEcKeyOid[] = "1.2.840.10045.2.1";

// The signed attributes a signer may carry: what signing tools and
// time-stamping authorities write. All are signed; any other is refused, as
// nothing here reads it.
constexpr const char* kSignedAttributeOids[] = {
    kContentTypeOid,
    kMessageDigestOid,
    kSigningTimeOid,
    "1.3.6.1.4.1.311.2.1.11",      // SpcStatementType
    "1.3.6.1.4.1.311.2.1.12",      // SpcSpOpusInfo
    "1.2.840.113549.1.9.16.2.12",  // signingCertificate
    "1.2.840.113549.1.9.16.2.47",  // signingCertificateV2
    kAlgorithmProtectionOid,
    "1.2.840.113549.1.9.25.4",  // sequenceNumber (of a nested signature)
};
// A detached signature's: what `openssl cms -sign` writes (smimeCapabilities
// by default, cmsAlgorithmProtection in newer releases). Authenticode's own
// attributes have no place there.
constexpr const char* kDetachedSignedAttributeOids[] = {
    kContentTypeOid, kMessageDigestOid, kSigningTimeOid, kSmimeCapabilitiesOid, kAlgorithmProtectionOid,
};

// Thrown by the Refuse overloads and caught in Parse and MeetsRules, where `rule` becomes the
// caller's refusal text.
struct Failure {
    std::string rule;
};

// Where the parser stands: a chain of names on the stack, spelled out only
// when it refuses (the property tests parse a table many thousand times).
class Path {
public:
    // Index 0 is a real one (certificates[0]), so the largest size_t marks a step without an
    // index.
    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
    explicit Path(std::string_view name) noexcept : name_(name) {}
    // Holds a pointer to the parent and a view of the name, so both must outlive this Path. A
    // temporary parent will do within one call expression, but not for a Path kept in a variable.
    Path(const Path& parent, std::string_view name, std::size_t index = kNoIndex) noexcept
        : parent_(&parent), name_(name), index_(index) {}

    // Recurses to the root first, then appends its own step. The dot goes only between two
    // non-empty parts: the empty root adds none, and a step with an empty name and index 0 under
    // `nestedSignature` gives `nestedSignature[0]`.
    std::string Text() const {
        std::string text = parent_ ? parent_->Text() : std::string();
        if (!text.empty() && !name_.empty()) text += '.';
        text += name_;
        if (index_ != kNoIndex) text += '[' + std::to_string(index_) + ']';
        return text;
    }

private:
    const Path* parent_ = nullptr;
    std::string_view name_;
    std::size_t index_ = kNoIndex;
};

// Being noreturn, these let callers use a value right after the test that guards it, and let
// ReadSignatureAlgorithm end without a return. The overload without a Path takes a finished text,
// as CheckRules builds its own.
[[noreturn]] void Refuse(const Path& field, const std::string& what) { throw Failure{field.Text() + ": " + what}; }
[[noreturn]] void Refuse(std::string rule) { throw Failure{std::move(rule)}; }

// Turns an absent element into a refusal, so that the readers below can take mandatory fields in a
// row without testing each one. Optional fields call Next directly instead.
der::Element Need(std::optional<der::Element> element, const Path& field) {
    if (!element) Refuse(field, "missing or not DER");
    return *element;
}

// Takes just the identifier and leaves the reader behind it, so a caller can go on with the
// parameters or values that follow.
std::string ObjectId(der::Reader& reader, const Path& field) {
    const der::Element oid = Need(reader.Next(der::kObjectId), field);
    std::optional<std::string> dotted = der::DottedObjectId(oid.value);
    if (!dotted) Refuse(field, "not an object identifier");
    return std::move(*dotted);
}

// A version: fixed by where it stands, so it is encoded from that.
void Version(der::Reader& reader, const Path& field) { Need(reader.Next(der::kInteger), field); }

// Certificates and signers both read their serial number through here, so CheckRules can compare
// the two minimal forms with a plain ==.
std::vector<std::uint8_t> Serial(der::Reader& reader, const Path& field) {
    const der::Element integer = Need(reader.Next(der::kInteger), field);
    if (integer.value.empty()) Refuse(field, "an empty integer");
    return der::MinimalInteger(integer.value);
}

DigestAlgorithm ReadDigest(der::Reader& reader, const Path& field) {
    const der::Element algorithm = Need(reader.Next(der::kSequence), field);
    der::Reader inner(algorithm.value);
    const std::string oid = ObjectId(inner, field);
    DigestAlgorithm out;
    if (oid == "2.16.840.1.101.3.4.2.1") {
        out.digest = Digest::kSha256;
    } else if (oid == "2.16.840.1.101.3.4.2.2") {
        out.digest = Digest::kSha384;
    } else if (oid == "2.16.840.1.101.3.4.2.3") {
        out.digest = Digest::kSha512;
    } else {
        // Refuse does not return, so `out.digest` has been set from one of the three branches
        // above once the parameters are looked at.
        Refuse(field, "not an allowed digest (" + oid + ")");
    }
    // Parameters: absent or NULL; anything else does not survive the round trip.
    out.nullParameters = !inner.AtEnd();
    return out;
}

SignatureAlgorithm ReadSignatureAlgorithm(der::Reader& reader, const Path& field) {
    const der::Element algorithm = Need(reader.Next(der::kSequence), field);
    der::Reader inner(algorithm.value);
    const std::string oid = ObjectId(inner, field);
    // The first entry names a key type and no digest, so AgreesWithDigest accepts it with
    // whichever digest the signer states. The other six bind one digest each.
    static constexpr std::pair<const char*, SignatureAlgorithm> kAllowed[] = {
        {"1.2.840.113549.1.1.1", SignatureAlgorithm::kRsa},
        {"1.2.840.113549.1.1.11", SignatureAlgorithm::kSha256Rsa},
        {"1.2.840.113549.1.1.12", SignatureAlgorithm::kSha384Rsa},
        {"1.2.840.113549.1.1.13", SignatureAlgorithm::kSha512Rsa},
        {"1.2.840.10045.4.3.2", SignatureAlgorithm::kEcdsaSha256},
        {"1.2.840.10045.4.3.3", SignatureAlgorithm::kEcdsaSha384},
        {"1.2.840.10045.4.3.4", SignatureAlgorithm::kEcdsaSha512},
    };
    for (const auto& [allowed, kind] : kAllowed) {
        if (oid == allowed) return kind;  // its parameters are fixed by its kind: the round trip compares them
    }
    Refuse(field, "not an allowed signature algorithm (" + oid + ")");
}

// Keeps the tag and contents without `whole`, so the element's header has to be encoded anew from
// them.
SignedElement Signed(const der::Element& element) { return {element.tag, element.value}; }

// Checks the outline of a certificate and keeps the parts that later steps compare or encode. The
// outer signatureAlgorithm must be present, but the one held is the `signature` field inside
// tbsCertificate.
Certificate ReadCertificate(const der::Element& element, const Path& field) {
    if (element.tag != der::kSequence) Refuse(field, "not a certificate");
    der::Reader outer(element.value);
    const der::Element toBeSigned = Need(outer.Next(der::kSequence), Path(field, "tbsCertificate"));
    Need(outer.Next(der::kSequence), Path(field, "signatureAlgorithm"));
    const der::Element bits = Need(outer.Next(kBitString), Path(field, "signatureValue"));
    // A BIT STRING's contents begin with the count of unused bits, so even an empty signature has
    // one byte. Without this test the subspan(1) below would start past the end.
    if (bits.value.empty()) Refuse(Path(field, "signatureValue"), "an empty bit string");
    Certificate out;
    out.toBeSigned = Signed(toBeSigned);
    out.signatureValue = bits.value.subspan(1);  // its unused-bits byte is encoded as 0

    der::Reader fields(toBeSigned.value);
    // The version has a default and may be left out, so its absence is no refusal and the result
    // is not tested.
    fields.Next(kContext0);  // version
    out.serial = Serial(fields, Path(field, "serialNumber"));
    out.signatureField = Need(fields.Next(der::kSequence), Path(field, "signature")).whole;
    // Kept as the whole element because CheckRules matches issuers byte for byte: the same name in
    // another encoding counts as a different issuer.
    out.issuer = Need(fields.Next(der::kSequence), Path(field, "issuer")).whole;
    // Validity and subject are stepped over to reach the key. They are not held on their own, but
    // their bytes remain part of `toBeSigned`.
    Need(fields.Next(der::kSequence), Path(field, "validity"));
    Need(fields.Next(der::kSequence), Path(field, "subject"));
    const der::Element key = Need(fields.Next(der::kSequence), Path(field, "subjectPublicKeyInfo"));
    der::Reader keyFields(key.value);
    const der::Element keyAlgorithm = Need(keyFields.Next(der::kSequence), Path(field, "subjectPublicKeyInfo"));
    der::Reader algorithmFields(keyAlgorithm.value);
    // The identifier alone is kept: CheckRules needs to know whether the key is RSA or EC, not its
    // curve or size.
    out.keyAlgorithm = ObjectId(algorithmFields, Path(field, "subjectPublicKeyInfo.algorithm"));
    return out;
}

// SET OF Attribute, each with at least one value (as read: each value's whole element).
struct ReadAttribute {
    std::string type;
    std::vector<der::Element> values;
};
// Serves signed and unsigned attributes alike. Order and repeated types are kept as they come;
// which types may appear, and how often, is for the callers to judge.
std::vector<ReadAttribute> ReadAttributes(der::Bytes set, const Path& field) {
    std::vector<ReadAttribute> attributes;
    der::Reader reader(set);
    while (!reader.AtEnd()) {
        const der::Element attribute = Need(reader.Next(der::kSequence), field);
        der::Reader parts(attribute.value);
        ReadAttribute out;
        out.type = ObjectId(parts, Path(field, "type"));
        // Views `out.type`, which is moved away at the end of this round, so `at` must not be used
        // after that move.
        const Path at(field, out.type);
        const der::Element values = Need(parts.Next(der::kSet), at);
        der::Reader each(values.value);
        while (!each.AtEnd()) out.values.push_back(Need(each.Next(), at));
        // An unsigned attribute with no values would otherwise pass as a nested signature or time
        // stamp that holds no message.
        if (out.values.empty()) Refuse(at, "an attribute with an empty value set");
        attributes.push_back(std::move(out));
    }
    return attributes;
}

std::vector<Attribute> SignedAttributes(der::Bytes set, const Path& field) {
    std::vector<Attribute> out;
    // The loop keeps the returned vector alive, and the non-const reference lets the type be moved
    // out of it rather than copied.
    for (ReadAttribute& attribute : ReadAttributes(set, field)) {
        Attribute held{std::move(attribute.type), {}};
        for (const der::Element& value : attribute.values) held.values.push_back(Signed(value));
        out.push_back(std::move(held));
    }
    return out;
}

// SMIMECapabilities ::= SEQUENCE OF SEQUENCE { capabilityID OBJECT
// IDENTIFIER, parameters ANY OPTIONAL }, with an INTEGER as the only
// parameter (the RC2 key sizes openssl lists), in DER. Signed, so no one on
// the path can change it; the shape keeps what a signer may write there to
// the list openssl writes.
bool IsCapabilityList(const SignedElement& value) {
    if (value.tag != der::kSequence) return false;
    // The list is rebuilt here while it is read and compared with the original contents at the
    // end. An INTEGER that was not in minimal form is rebuilt in it, so it reads well and still
    // fails the comparison.
    std::vector<std::uint8_t> again;
    der::Reader each(value.contents);
    while (!each.AtEnd()) {
        const auto capability = each.Next(der::kSequence);
        if (!capability) return false;
        der::Reader parts(capability->value);
        const auto id = parts.Next(der::kObjectId);
        if (!id || !der::DottedObjectId(id->value)) return false;
        std::vector<der::Node> fields = der::Children(der::Node::Primitive(der::kObjectId, id->value));
        // A parameter of another type is not taken here; it stays in `parts`, and the AtEnd test
        // below refuses the list.
        if (const auto parameter = parts.Next(der::kInteger)) {
            if (parameter->value.empty()) return false;
            fields.push_back(der::Node::Primitive(der::kInteger, der::MinimalInteger(parameter->value)));
        }
        if (!parts.AtEnd()) return false;
        const der::Encoding one = der::Encode(der::Node::Constructed(der::kSequence, std::move(fields)), false);
        again.insert(again.end(), one.bytes.begin(), one.bytes.end());
    }
    // An empty SEQUENCE passes as well: the loop does not run and there is nothing on either side
    // to differ.
    return std::ranges::equal(again, value.contents);
}

// Requires one messageDigest with a single OCTET STRING, while a content type may be missing but
// must match the content's when present. It also runs for a signer without signed attributes,
// whose empty list is then refused for having no messageDigest.
void CheckSignedAttributes(const std::vector<Attribute>& attributes, const std::string& contentType, Place place,
                           const Path& field) {
    const bool detached = place == Place::kDetached;
    // Primary signatures, nested ones and time-stamp tokens share one list; a detached signature
    // has its own.
    const auto allowed = [&](const std::string& type) {
        const auto is = [&](const char* oid) { return type == oid; };
        return detached
                   ? std::any_of(std::begin(kDetachedSignedAttributeOids), std::end(kDetachedSignedAttributeOids), is)
                   : std::any_of(std::begin(kSignedAttributeOids), std::end(kSignedAttributeOids), is);
    };
    bool digest = false;
    for (const Attribute& attribute : attributes) {
        const Path at(field, attribute.type);
        if (!allowed(attribute.type)) Refuse(at, "a signed attribute nothing reads");
        const bool isDigest = attribute.type == kMessageDigestOid;
        const bool isType = attribute.type == kContentTypeOid;
        const bool isCapabilities = attribute.type == kSmimeCapabilitiesOid;
        if ((isDigest || isType || isCapabilities) && attribute.values.size() != 1) Refuse(at, "more than one value");
        if (isCapabilities && !IsCapabilityList(attribute.values[0])) Refuse(at, "not a list of capabilities");
        if (isDigest) {
            // The size test above counts the values within one attribute, this flag the attributes
            // of that type. Both are needed to leave a single digest.
            if (digest) Refuse(at, "a second messageDigest");
            if (attribute.values[0].tag != der::kOctetString) Refuse(at, "not an octet string");
            digest = true;
        }
        // DottedObjectId returns an optional, and an empty one compares unequal to a string, so an
        // identifier that cannot be read is refused here too.
        if (isType && (attribute.values[0].tag != der::kObjectId ||
                       der::DottedObjectId(attribute.values[0].contents) != contentType)) {
            Refuse(at, "another content type than the content's");
        }
    }
    if (!digest) Refuse(field, "no messageDigest");
}

// `within`: the unsigned attribute value the message is, or none for the table itself.
SignedMessage ReadMessage(der::Bytes contentInfo, Place place, const Path* within);
// The SignedData's fields after encapContentInfo, into `out`.
SignedMessage ReadCertificatesAndSigner(der::Reader& fields, SignedMessage out, const Path& at);

// The place rules bound the recursion through ReadMessage: a primary signature may hold nested
// signatures and tokens, a nested one tokens alone, and a token no unsigned attributes. The
// deepest chain is therefore primary, nested, token.
std::vector<UnsignedAttribute> ReadUnsignedAttributes(der::Bytes set, Place place, const Path& field) {
    std::vector<UnsignedAttribute> out;
    for (const ReadAttribute& attribute : ReadAttributes(set, field)) {
        // The branches are all string_views on purpose. A literal mixed with a std::string would
        // yield a temporary string, and `at` would be left with a view of freed memory.
        const Path at(field, attribute.type == kNestedSignatureOid    ? std::string_view("nestedSignature")
                             : attribute.type == kRfc3161TimeStampOid ? std::string_view("timeStampToken")
                                                                      : std::string_view(attribute.type));
        if (place == Place::kTimeStamp) Refuse(field, "a time-stamp token's signer carries unsigned attributes");
        if (place == Place::kDetached) Refuse(field, "unsigned attributes: bytes nobody signed");
        // The general refusal further down would catch this type too; asking first gives it a
        // message of its own.
        if (attribute.type == kCountersignatureOid) Refuse(at, "a countersignature, which nothing verifies");
        const bool nested = attribute.type == kNestedSignatureOid;
        if (nested && place != Place::kPrimary) Refuse(at, "a nested signature inside a nested one");
        if (!nested && attribute.type != kRfc3161TimeStampOid) Refuse(at, "an unsigned attribute nothing reads");
        UnsignedAttribute parsed;
        parsed.nested = nested;
        for (std::size_t i = 0; i < attribute.values.size(); ++i) {
            const Path value(at, "", i);
            // The value is itself a complete ContentInfo, hence `whole`. Handing down its path
            // makes a refusal deep inside name the full way from the outermost signature.
            parsed.values.push_back(
                ReadMessage(attribute.values[i].whole, nested ? Place::kNested : Place::kTimeStamp, &value));
        }
        out.push_back(std::move(parsed));
    }
    return out;
}

// Reads a SignerInfo in its encoded order. The unsigned attributes leave through the reference
// parameter, since they are stored in the SignedMessage and not in the signer.
SignerInfo ReadSigner(const der::Element& element, Place place, const std::string& contentType,
                      std::vector<UnsignedAttribute>& unsignedAttributes, const Path& field) {
    if (element.tag != der::kSequence) Refuse(field, "not a SignerInfo");
    der::Reader fields(element.value);
    SignerInfo out;
    Version(fields, Path(field, "version"));
    // CMS also allows a signer to be named by a subject key identifier. That form has another tag,
    // so it is refused here, and CheckRules can rely on issuer and serial number.
    const der::Element identifier = Need(fields.Next(der::kSequence), Path(field, "sid (an issuer and serial number)"));
    der::Reader identifierFields(identifier.value);
    out.issuer = Need(identifierFields.Next(der::kSequence), Path(field, "sid.issuer")).whole;
    out.serial = Serial(identifierFields, Path(field, "sid.serialNumber"));
    out.digest = ReadDigest(fields, Path(field, "digestAlgorithm"));
    // Missing signed attributes are not refused at this point: the check below gets an empty list
    // and finds no messageDigest in it.
    if (const auto signedAttributes = fields.Next(kContext0)) {
        out.signedAttributes = SignedAttributes(signedAttributes->value, Path(field, "signedAttrs"));
    }
    CheckSignedAttributes(out.signedAttributes, contentType, place, Path(field, "signedAttrs"));
    out.signatureAlgorithm = ReadSignatureAlgorithm(fields, Path(field, "signatureAlgorithm"));
    out.signature = Need(fields.Next(der::kOctetString), Path(field, "signature")).value;
    if (const auto unsignedSet = fields.Next(kContext1)) {
        unsignedAttributes = ReadUnsignedAttributes(unsignedSet->value, place, Path(field, "unsignedAttrs"));
    }
    return out;
}

// Reads the layers around the content, which differ by place, and leaves the fields after it to
// ReadCertificatesAndSigner. With ReadSigner and ReadUnsignedAttributes the two form a loop that
// descends into embedded messages.
SignedMessage ReadMessage(der::Bytes contentInfo, Place place, const Path* within) {
    // The outermost message starts from an empty name, so its refusals begin with `contentInfo` or
    // `signedData` and have no leading dot.
    const Path top("");
    const Path& field = within ? *within : top;
    const der::Element outer = Need(der::Reader(contentInfo).Next(der::kSequence), Path(field, "contentInfo"));
    der::Reader info(outer.value);
    const Path type(field, "contentType");
    if (ObjectId(info, type) != kSignedDataOid) Refuse(type, "not SignedData");
    const Path at(field, "signedData");
    const der::Element explicitContent = Need(info.Next(kContext0), at);
    const der::Element body = Need(der::Reader(explicitContent.value).Next(der::kSequence), at);
    der::Reader fields(body.value);

    SignedMessage out;
    out.place = place;
    Version(fields, Path(at, "version"));
    Need(fields.Next(der::kSet), Path(at, "digestAlgorithms"));  // encoded from the signer's, once
    const der::Element encapsulated = Need(fields.Next(der::kSequence), Path(at, "encapContentInfo"));
    der::Reader content(encapsulated.value);
    out.contentType = ObjectId(content, Path(at, "encapContentInfo.eContentType"));
    if (place == Place::kDetached) {
        if (out.contentType != kDataOid) Refuse(Path(at, "encapContentInfo"), "not data");
        // The content is left out: the signed bytes are the file's. Content
        // inside is not held, so the round trip refuses it.
        return ReadCertificatesAndSigner(fields, std::move(out), at);
    }
    // From here on the content must be present, unlike in a detached signature.
    const der::Element wrapped = Need(content.Next(kContext0), Path(at, "encapContentInfo.eContent"));
    out.content = Signed(Need(der::Reader(wrapped.value).Next(), Path(at, "encapContentInfo.eContent")));
    const bool token = place == Place::kTimeStamp;
    // Type and tag are checked together: a token wraps its TSTInfo in an OCTET STRING, whereas
    // primary and nested signatures carry the Authenticode content directly as a SEQUENCE.
    if (out.contentType != (token ? kTstInfoOid : kSpcIndirectDataOid) ||
        out.content.tag != (token ? der::kOctetString : der::kSequence)) {
        Refuse(Path(at, "encapContentInfo"), token ? "not a TSTInfo" : "not Authenticode content");
    }
    return ReadCertificatesAndSigner(fields, std::move(out), at);
}

// `out` must arrive with its place and content type filled in, because ReadSigner judges the
// attributes by both.
SignedMessage ReadCertificatesAndSigner(der::Reader& fields, SignedMessage out, const Path& at) {
    // Certificates may be absent as far as parsing goes; CheckRules later refuses such a message,
    // as its signer then names none that is carried.
    if (const auto certificates = fields.Next(kContext0)) {
        der::Reader each(certificates->value);
        while (!each.AtEnd()) {
            // The number read so far is the index of the next one, so the first is reported as
            // `certificates[0]`.
            const Path name(at, "certificates", out.certificates.size());
            out.certificates.push_back(ReadCertificate(Need(each.Next(), name), name));
        }
    }
    // crls are not held: the round trip refuses them.
    fields.Next(kContext1);
    const der::Element signers = Need(fields.Next(der::kSet), Path(at, "signerInfos"));
    der::Reader each(signers.value);
    // One signer: the attributes of another would go unread. A second one
    // is not held, so the round trip refuses it.
    const der::Element first = Need(each.Next(), Path(at, "signerInfos"));
    const Path signerInfos(at, "signerInfos");
    out.signer = ReadSigner(first, out.place, out.contentType, out.unsignedAttributes, Path(signerInfos, "signerInfo"));
    return out;
}

// There is no default case, so a compiler can warn when an enumerator is added without one. The
// return after the switch refuses a value outside the enumeration.
bool AgreesWithDigest(SignatureAlgorithm algorithm, Digest digest) {
    switch (algorithm) {
    case SignatureAlgorithm::kRsa:
        return true;
    case SignatureAlgorithm::kSha256Rsa:
    case SignatureAlgorithm::kEcdsaSha256:
        return digest == Digest::kSha256;
    case SignatureAlgorithm::kSha384Rsa:
    case SignatureAlgorithm::kEcdsaSha384:
        return digest == Digest::kSha384;
    case SignatureAlgorithm::kSha512Rsa:
    case SignatureAlgorithm::kEcdsaSha512:
        return digest == Digest::kSha512;
    }
    return false;
}

// CheckRules derives from this both the key type it expects and whether the signature value has an
// inner DER form. An ECDSA enumerator left out here would be held to an RSA key.
bool IsEcdsa(SignatureAlgorithm algorithm) {
    return algorithm == SignatureAlgorithm::kEcdsaSha256 || algorithm == SignatureAlgorithm::kEcdsaSha384 ||
           algorithm == SignatureAlgorithm::kEcdsaSha512;
}

// Ecdsa-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }, in DER and nothing after it.
bool CanonicalEcdsaValue(der::Bytes value) {
    const auto pair = der::Whole(value, der::kSequence);
    if (!pair) return false;
    der::Reader integers(pair->value);
    const auto r = integers.Next(der::kInteger);
    const auto s = integers.Next(der::kInteger);
    if (!r || !s || !integers.AtEnd() || r->value.empty() || s->value.empty()) return false;
    // Encodes r and s afresh in minimal form and compares the result with the value as it came. An
    // r written as 00 7F is encoded again as 7F, one byte shorter, so the padded form is refused.
    const der::Node node = der::Node::Constructed(
        der::kSequence, der::Children(der::Node::Primitive(der::kInteger, der::MinimalInteger(r->value)),
                                      der::Node::Primitive(der::kInteger, der::MinimalInteger(s->value))));
    return !der::FirstDifference(der::Encode(node), value);
}

// `field` is a text prefix, either empty or ending in a dot, so that `signedData...` can be
// appended directly. For a first nested signature it is
// `signedData.signerInfos.signerInfo.unsignedAttrs.nestedSignature[0].`, the same path that Parse
// reports.
void CheckRules(const SignedMessage& message, const std::string& field) {
    const std::vector<Certificate>& certificates = message.certificates;
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        // Compares each pair once and blames the later one: three certificates give (1,0), (2,0)
        // and (2,1).
        for (std::size_t j = 0; j < i; ++j) {
            const auto same = [](der::Bytes a, der::Bytes b) { return std::ranges::equal(a, b); };
            if (same(certificates[i].toBeSigned.contents, certificates[j].toBeSigned.contents)) {
                Refuse(field + "signedData.certificates[" + std::to_string(i) +
                       "]: a second copy of a carried certificate");
            }
            // Reached when the contents differ. Two certificates with one issuer and serial number
            // would leave it to their order which of them the signer means.
            if (same(certificates[i].issuer, certificates[j].issuer) &&
                certificates[i].serial == certificates[j].serial) {
                Refuse(field + "signedData.certificates[" + std::to_string(i) +
                       "]: a second certificate of the same issuer and serial number");
            }
        }
    }
    const SignerInfo& signer = message.signer;
    // The loops above have ruled out a second match, so the first one found is the one certificate
    // the signer names. The search covers this message's own certificates, not those of an
    // enclosing signature.
    const auto signerCertificate = std::find_if(certificates.begin(), certificates.end(), [&](const Certificate& c) {
        return std::ranges::equal(c.issuer, signer.issuer) && c.serial == signer.serial;
    });
    if (signerCertificate == certificates.end())
        Refuse(field + "signedData.signerInfos.signerInfo.sid: names no certificate the signature carries");
    // A SHA-256 RSA signature with a SHA-384 digest is refused here, while plain RSA passes with
    // either.
    if (!AgreesWithDigest(signer.signatureAlgorithm, signer.digest.digest)) {
        Refuse(field +
               "signedData.signerInfos.signerInfo.signatureAlgorithm: does not agree with the digest algorithm");
    }
    const bool ecdsa = IsEcdsa(signer.signatureAlgorithm);
    // Must stay after the end() test, since it dereferences the certificate that was found.
    if (signerCertificate->keyAlgorithm != (ecdsa ? kEcKeyOid : kRsaKeyOid)) {
        Refuse(field + "signedData.signerInfos.signerInfo.signatureAlgorithm: does not agree with the signer's key");
    }
    // An RSA signature has no DER structure inside its octets, so this check is for ECDSA alone.
    if (ecdsa && !CanonicalEcdsaValue(signer.signature))
        Refuse(field + "signedData.signerInfos.signerInfo.signature: not a canonical ECDSA value");
    // Embedded messages must meet the same rules on their own. The index starts again at 0 for
    // each attribute, as it does in ReadUnsignedAttributes, so both steps name a value alike.
    for (const UnsignedAttribute& attribute : message.unsignedAttributes) {
        for (std::size_t i = 0; i < attribute.values.size(); ++i) {
            CheckRules(attribute.values[i], field + "signedData.signerInfos.signerInfo.unsignedAttrs." +
                                                (attribute.nested ? "nestedSignature[" : "timeStampToken[") +
                                                std::to_string(i) + "].");
        }
    }
}

}  // namespace

// `place` is the caller's statement of what the bytes are, and the rules for content and
// attributes follow from it. `refusal` is written when nothing is returned and left alone on
// success. Exceptions other than the two caught here pass through to the caller.
std::optional<SignedMessage> Parse(der::Bytes contentInfo, Place place, std::string& refusal) {
    try {
        return ReadMessage(contentInfo, place, nullptr);
    } catch (const Failure& failure) {
        refusal = failure.rule;
    } catch (const std::bad_alloc&) {
        refusal = "out of memory";
    }
    return std::nullopt;
}

// Meant for a message that Parse has returned. It compares fields with each other and does no
// cryptography, so true says nothing about whether the signature value verifies. `refusal` is set
// only when the result is false.
bool MeetsRules(const SignedMessage& message, std::string& refusal) {
    try {
        CheckRules(message, {});
        return true;
    } catch (const Failure& failure) {
        refusal = failure.rule;
    } catch (const std::bad_alloc&) {
        refusal = "out of memory";
    }
    return false;
}

}  // namespace dravenor::authenticode::model

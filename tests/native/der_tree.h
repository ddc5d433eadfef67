#pragma once
// What the round-trip tests of the strict signature model share: a
// signature's DER as a tree an attacker edits, the parts of a SignedData the
// rows edit, where a genuine signature's bytes are signed, and which changes
// of a byte the property tests try.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "authenticode/canonical_table.h"
#include "authenticode/der_reader.h"
#include "authenticode/der_writer.h"

namespace dravenor::authenticode::testing_tree {

using Bytes = std::vector<std::uint8_t>;

// A signature's DER as a tree that the tests' rows edit as an attacker would.
struct Tree {
    std::uint8_t tag = 0;
    Bytes value;  // a primitive's contents
    std::vector<Tree> children;
    bool constructed = false;
    bool longLength = false;  // its length in a five-byte form (not DER)
};

inline Tree ParseTree(der::Bytes bytes) {
    der::Reader reader(bytes);
    const auto element = reader.Next();
    EXPECT_TRUE(element) << "a genuine table is DER";
    Tree tree;
    if (!element) return tree;
    tree.tag = element->tag;
    tree.constructed = (element->tag & 0x20) != 0;
    if (!tree.constructed) {
        tree.value.assign(element->value.begin(), element->value.end());
        return tree;
    }
    der::Reader children(element->value);
    while (!children.AtEnd()) {
        der::Reader peek = children;
        const auto child = peek.Next();
        if (!child) break;
        tree.children.push_back(ParseTree(child->whole));
        children.Next();
    }
    return tree;
}

inline Bytes Encode(const Tree& tree) {
    Bytes body;
    if (tree.constructed) {
        for (const Tree& child : tree.children) {
            const Bytes encoded = Encode(child);
            body.insert(body.end(), encoded.begin(), encoded.end());
        }
    } else {
        body = tree.value;
    }
    Bytes out{tree.tag};
    const std::size_t n = body.size();
    if (tree.longLength) {
        out.insert(out.end(),
                   {0x84, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    } else if (n < 0x80) {
        out.push_back(std::uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, std::uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, std::uint8_t(n >> 8), std::uint8_t(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Tree Primitive(std::uint8_t tag, Bytes value) {
    Tree tree;
    tree.tag = tag;
    tree.value = std::move(value);
    return tree;
}
inline Tree Constructed(std::uint8_t tag, std::vector<Tree> children) {
    Tree tree;
    tree.tag = tag;
    tree.children = std::move(children);
    tree.constructed = true;
    return tree;
}
inline Tree Oid(const std::string& dotted) { return Primitive(der::kObjectId, der::ObjectIdContents(dotted)); }
// The bytes an attacker wants unpacked.
inline Tree Payload() { return Primitive(der::kOctetString, Bytes(64, 'P')); }

// The parts of a ContentInfo { signedData, [0] SignedData } the rows edit.
inline Tree& SignedData(Tree& contentInfo) { return contentInfo.children[1].children[0]; }
inline Tree& DigestSet(Tree& contentInfo) { return SignedData(contentInfo).children[1]; }
inline Tree& Certificates(Tree& contentInfo) { return SignedData(contentInfo).children[3]; }
inline Tree& Signer(Tree& contentInfo) { return SignedData(contentInfo).children.back().children[0]; }
inline Tree& SignerDigest(Tree& contentInfo) { return Signer(contentInfo).children[2]; }
inline Tree& SignerAlgorithm(Tree& contentInfo) { return Signer(contentInfo).children[4]; }
inline Tree& Unsigned(Tree& contentInfo) {
    Tree& signer = Signer(contentInfo);
    if (signer.children.back().tag != 0xA1) signer.children.push_back(Constructed(0xA1, {}));
    return signer.children.back();
}
// The first value of the first unsigned attribute: the time stamp or nested signature.
inline Tree& FirstUnsignedValue(Tree& contentInfo) { return Unsigned(contentInfo).children[0].children[1].children[0]; }
inline void AddUnsigned(Tree& contentInfo, const std::string& type, std::vector<Tree> values) {
    Unsigned(contentInfo)
        .children.push_back(Constructed(der::kSequence, {Oid(type), Constructed(der::kSet, std::move(values))}));
}
inline void WithParameters(Tree& algorithm, Tree parameters) {
    algorithm.children.resize(1);
    algorithm.children.push_back(std::move(parameters));
}
inline Tree Null() { return Primitive(der::kNull, {}); }

// Where a genuine table's bytes are signed: a change there passes the
// round trip (the model holds those bytes as they are) and is the
// cryptographic half's to refuse. Contents only: every header is encoded
// from the model.
struct SignedSpans {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // The last byte of a signer's signature algorithm's OID: rsaEncryption
    // and shaNWithRSAEncryption differ there, and both are allowed.
    std::vector<std::size_t> rsaSpelling;
    bool Contains(std::size_t offset) const {
        for (const auto& [begin, end] : spans) {
            if (begin <= offset && offset < end) return true;
        }
        return false;
    }
};

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline SignedSpans SignedSpansOf(const Bytes& table, model::Place place = model::Place::kPrimary) {
    std::string refusal;
    const auto parsed = model::Parse(table, place, refusal);
    EXPECT_TRUE(parsed) << refusal;
    SignedSpans out;
    if (!parsed) return out;
    const der::Encoding encoding = der::Encode(model::ToDer(*parsed));
    for (const der::FieldSpan& field : encoding.fields) {
        const der::Bytes at(table.data() + field.begin, field.end - field.begin);
        const auto element = der::Reader(at).Next();
        if (!element) continue;
        const std::size_t contents = field.begin + (element->value.data() - at.data());
        const std::size_t end = contents + element->value.size();
        if (EndsWith(field.path, ".tbsCertificate") || EndsWith(field.path, ".signedAttrs") ||
            EndsWith(field.path, "signerInfo.signature")) {
            out.spans.emplace_back(contents, end);
        } else if (EndsWith(field.path, ".signatureValue")) {
            out.spans.emplace_back(contents + 1, end);  // past its unused-bits byte
        } else if (EndsWith(field.path, ".eContent")) {
            // messageDigest covers the content's contents, not its header.
            const auto content = der::Reader(element->value).Next();
            if (!content) continue;
            const std::size_t inner = contents + (content->value.data() - element->value.data());
            out.spans.emplace_back(inner, inner + content->value.size());
        } else if (EndsWith(field.path, "signerInfo.signatureAlgorithm.algorithm")) {
            out.rsaSpelling.push_back(end - 1);
        }
    }
    return out;
}

// What a changed byte is XOR-ed with. Inside signed bytes one change shows
// the round trip does not fail there by accident. Outside, every value of
// the byte for the plain table; for the larger ones, each single bit, the
// complement and the changes to 0x00, 0x80 and 0xFF and by one up and down
// (every value for all of them takes minutes in an unoptimised build).
inline std::vector<unsigned> Changes(const Bytes& table, std::size_t offset, bool inSigned, bool everyValue) {
    if (inSigned) return {1};
    std::vector<unsigned> changes;
    if (everyValue) {
        for (unsigned change = 1; change < 256; ++change) changes.push_back(change);
        return changes;
    }
    const unsigned byte = table[offset];
    for (unsigned bit = 1; bit < 256; bit <<= 1) changes.push_back(bit);
    for (unsigned to : {0x00u, 0x80u, 0xFFu, (byte + 1) & 0xFFu, (byte - 1) & 0xFFu}) {
        if ((to ^ byte) != 0) changes.push_back(to ^ byte);
    }
    changes.push_back(0xFF);
    return changes;
}

}  // namespace dravenor::authenticode::testing_tree

#pragma once
// A DER writer over a tree of named fields. The check encodes what it
// understood of a certificate table as a tree and compares the encoding with
// the table byte for byte; where they differ first, the deepest field there
// names the place ("signedData.digestAlgorithms"). Lengths are always the
// shortest form, so a long form that is not minimal can never compare equal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode::der {

struct Node {
    std::uint8_t tag = 0;
    std::string name;            // empty: a field with no name of its own (named by its parent)
    std::vector<Node> children;  // a constructed element's
    bool constructed = false;
    bool raw = false;  // the contents are a whole element, written as they are

    // A primitive's contents (or a raw element): its own bytes, or bytes it
    // points to, which must outlive it (those of the table it models).
    Bytes Contents() const noexcept { return ownsContents_ ? Bytes(owned_) : borrowed_; }

    static Node Primitive(std::uint8_t tag, Bytes contents, std::string name = {});
    static Node Primitive(std::uint8_t tag, std::vector<std::uint8_t> contents, std::string name = {});
    static Node Constructed(std::uint8_t tag, std::vector<Node> children, std::string name = {});
    // A whole element written as it is: for bytes that a rule holds equal
    // to bytes that a key signed.
    static Node Raw(Bytes whole, std::string name = {});

private:
    Bytes borrowed_;
    std::vector<std::uint8_t> owned_;
    bool ownsContents_ = false;
};

// Children for Node::Constructed, moved in (an initializer list would copy
// whole subtrees).
template <class... Nodes>
std::vector<Node> Children(Nodes&&... nodes) {
    std::vector<Node> children;
    children.reserve(sizeof...(nodes));
    (children.push_back(std::forward<Nodes>(nodes)), ...);
    return children;
}

// Where one named field lies in an encoding.
struct FieldSpan {
    std::size_t begin = 0, end = 0;
    std::string path;  // the names from the top, joined by '.' ("[2]" joins without one)
};

struct Encoding {
    std::vector<std::uint8_t> bytes;
    std::vector<FieldSpan> fields;  // parents before their children
};

// Without `nameFields` the encoding has its bytes only (quicker, for a
// comparison that will most often find them equal).
Encoding Encode(const Node& root, bool nameFields = true);

// The path of the deepest named field of `root` whose encoding differs from
// the element that stands in its place in `bytes`: an extra or missing
// element, or other bytes, names the field around it; a length in another
// form names the field itself.
std::string DifferingField(const Node& root, Bytes bytes);

// An INTEGER's contents in their shortest two's-complement form (leading
// 0x00 or 0xFF bytes that only repeat the sign dropped).
std::vector<std::uint8_t> MinimalInteger(Bytes contents);

// An object identifier's contents from its dotted form; empty when it is none.
std::vector<std::uint8_t> ObjectIdContents(const std::string& dotted);

// The first offset where `encoding` and `bytes` differ, or nothing when they are equal.
std::optional<std::size_t> FirstDifference(const Encoding& encoding, Bytes bytes) noexcept;

}  // namespace dravenor::authenticode::der

/*
 * Turns a Node tree into DER in two passes and finds where the result departs from given bytes.
 * Measure records the contents length of every node, then Write emits headers and contents, taking
 * one recorded length per node; both walks must therefore visit the same nodes in the same order.
 * DifferingField descends the tree beside the bytes, encoding one child at a time until one
 * differs. The remaining functions build primitive contents in DER form or compare a finished
 * encoding with bytes.
 */
#include "authenticode/der_writer.h"

#include <algorithm>
#include <utility>

namespace dravenor::authenticode::der {
namespace {

// Must agree with AppendLength, or a parent's length would not match what Write puts out: 127
// takes one byte, 128 two (81 80), 256 three (82 01 00).
std::size_t LengthSize(std::size_t length) {
    if (length < 0x80) return 1;
    std::size_t size = 1;
    for (std::size_t rest = length; rest != 0; rest >>= 8) ++size;
    return size;
}

void AppendLength(std::vector<std::uint8_t>& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    std::size_t count = 0;
    // Collected lowest byte first and emitted in reverse: 266 is stored as 0A 01 and written as 82
    // 01 0A.
    for (std::size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<std::uint8_t>(rest);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) out.push_back(digits[--count]);
}

// The contents' length of every node, in the order Write visits them; the
// whole encoding's size is returned.
std::size_t Measure(const Node& node, std::vector<std::size_t>& sizes) {
    // The slot is taken before the children are measured, so a parent's length precedes theirs. It
    // is held as an index because the recursion may reallocate the vector.
    const std::size_t index = sizes.size();
    sizes.push_back(0);
    std::size_t contents = 0;
    if (node.constructed && !node.raw) {
        for (const Node& child : node.children) contents += Measure(child, sizes);
    } else {
        contents = node.Contents().size();
    }
    sizes[index] = contents;
    // A raw node already carries its tag and length, so nothing is added for them.
    return node.raw ? contents : 1 + LengthSize(contents) + contents;
}

// A node without a name passes its parent's path on to its children. "a" and "b" give "a.b", "a"
// and "[2]" give "a[2]".
std::string Joined(const std::string& path, const std::string& name) {
    if (name.empty()) return path;
    if (path.empty() || name.front() == '[') return path + name;
    return path + '.' + name;
}

void Write(const Node& node, const std::vector<std::size_t>& sizes, std::size_t& index, const std::string& parentPath,
           std::vector<std::uint8_t>& out, std::vector<FieldSpan>* fields) {
    const std::size_t contents = sizes[index++];
    const std::size_t begin = out.size();
    std::string path;
    std::size_t named = 0;
    if (fields) {
        path = Joined(parentPath, node.name);
        // An index, not a pointer, since the children push into the same vector. The span's end is
        // filled in once the contents are out.
        named = fields->size();
        if (!node.name.empty()) fields->push_back({begin, begin, path});
    }
    if (!node.raw) {
        out.push_back(node.tag);
        AppendLength(out, contents);
    }
    if (node.constructed && !node.raw) {
        for (const Node& child : node.children) Write(child, sizes, index, path, out, fields);
    } else {
        const Bytes bytes = node.Contents();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (fields && !node.name.empty()) (*fields)[named].end = out.size();
}

}  // namespace

Node Node::Primitive(std::uint8_t tag, Bytes contents, std::string name) {
    Node node;
    node.tag = tag;
    node.name = std::move(name);
    node.borrowed_ = contents;
    return node;
}

Node Node::Primitive(std::uint8_t tag, std::vector<std::uint8_t> contents, std::string name) {
    Node node;
    node.tag = tag;
    node.name = std::move(name);
    node.owned_ = std::move(contents);
    // A flag instead of a span into owned_ lets Contents build the view on demand, so it stays
    // right when the node is copied or moved.
    node.ownsContents_ = true;
    return node;
}

Node Node::Constructed(std::uint8_t tag, std::vector<Node> children, std::string name) {
    Node node;
    node.tag = tag;
    node.name = std::move(name);
    node.children = std::move(children);
    node.constructed = true;
    return node;
}

Node Node::Raw(Bytes whole, std::string name) {
    // The tag 0 is only a filler: Write emits no header for a raw node.
    Node node = Primitive(0, whole, std::move(name));
    node.raw = true;
    return node;
}

Encoding Encode(const Node& root, bool nameFields) {
    Encoding encoding;
    std::vector<std::size_t> sizes;
    // Measure must run first, as it fills the lengths Write consumes; its result lets the output
    // be allocated once.
    encoding.bytes.reserve(Measure(root, sizes));
    std::size_t index = 0;
    Write(root, sizes, index, {}, encoding.bytes, nameFields ? &encoding.fields : nullptr);
    return encoding;
}

namespace {

bool SameEncoding(const Node& node, Bytes whole) {
    const Encoding encoding = Encode(node, false);
    return std::equal(encoding.bytes.begin(), encoding.bytes.end(), whole.begin(), whole.end());
}

// Expects a node already known to differ: equal input would also end at the last return. Children
// are matched by position, so an inserted element is reported at the child whose place it takes,
// and a missing one under that child's own path. A primitive, a raw node or another tag ends the
// descent.
std::string Differing(const Node& node, Bytes whole, const std::string& path) {
    if (!node.constructed || node.raw) return path;
    Reader reader(whole);
    const auto element = reader.Next();
    if (!element || element->tag != node.tag) return path;
    Reader children(element->value);
    for (const Node& child : node.children) {
        const std::string childPath = Joined(path, child.name);
        const auto there = children.Next();
        if (!there) return childPath;
        if (!SameEncoding(child, there->whole)) return Differing(child, there->whole, childPath);
    }
    return path;  // an element after the last, or a length in another form
}

}  // namespace

std::string DifferingField(const Node& root, Bytes bytes) { return Differing(root, bytes, Joined({}, root.name)); }

// At least one byte is kept, and empty contents stay empty. 00 00 80 becomes 00 80, since dropping
// the second zero would make the number negative; FF 80 becomes 80.
std::vector<std::uint8_t> MinimalInteger(Bytes contents) {
    std::size_t start = 0;
    while (start + 1 < contents.size() && ((contents[start] == 0x00 && !(contents[start + 1] & 0x80)) ||
                                           (contents[start] == 0xFF && (contents[start + 1] & 0x80)))) {
        ++start;
    }
    return {contents.begin() + static_cast<std::ptrdiff_t>(start), contents.end()};
}

std::vector<std::uint8_t> ObjectIdContents(const std::string& dotted) {
    std::vector<std::uint64_t> arcs;
    std::uint64_t arc = 0;
    bool digits = false;
    // The added '.' closes the last arc through the same branch as the others; an empty arc, as in
    // "1..2", is refused there.
    for (char c : dotted + '.') {
        if (c == '.') {
            if (!digits) return {};
            arcs.push_back(arc);
            arc = 0;
            digits = false;
        } else if (c >= '0' && c <= '9' && arc <= (UINT64_MAX - 9) / 10) {
            arc = arc * 10 + static_cast<std::uint64_t>(c - '0');
            digits = true;
        } else {
            return {};
        }
    }
    // The first two arcs share one number, so under 0 and 1 the second must stay below 40: 1.40
    // would encode as 80, which reads back as 2.0. The last test keeps the sum below from
    // wrapping.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > UINT64_MAX - 80) return {};
    arcs[1] += arcs[0] * 40;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 1; i < arcs.size(); ++i) {
        // Ten groups of seven bits hold any 64-bit arc. They are filled lowest first and written
        // highest first, all but the last with the top bit set: 113549 becomes 86 F7 0D.
        std::uint8_t groups[10];
        std::size_t count = 0;
        std::uint64_t rest = arcs[i];
        do {
            groups[count++] = static_cast<std::uint8_t>(rest & 0x7F);
            rest >>= 7;
        } while (rest != 0);
        while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
        out.push_back(groups[0]);
    }
    return out;
}

std::optional<std::size_t> FirstDifference(const Encoding& encoding, Bytes bytes) noexcept {
    // Only the common length is compared, so when one side is a prefix of the other the offset is
    // the shorter size: 5 bytes against 7 give 5.
    const std::size_t common = std::min(encoding.bytes.size(), bytes.size());
    const auto mismatch = std::mismatch(encoding.bytes.begin(), encoding.bytes.begin() + common, bytes.begin());
    const std::size_t at = static_cast<std::size_t>(mismatch.first - encoding.bytes.begin());
    if (at == common && encoding.bytes.size() == bytes.size()) return std::nullopt;
    return at;
}

}  // namespace dravenor::authenticode::der

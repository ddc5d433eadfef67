// What a package's version resource names it, read from crafted program
// files: the resource tree, VS_VERSIONINFO's blocks, the name rules, and
// hostile trees that must neither be read past their bounds nor loop.
#include "authenticode/version_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dravenor::authenticode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::pair<std::u16string, std::u16string>>;  // key, value
using StringTables = std::vector<Strings>;

// Writes the low 16 bits in little-endian order over bytes that must already exist: at + 1 has to
// lie inside the vector, since nothing here grows it or checks. The Append functions resize first
// for that reason.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
void Append16(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, v);
}
void Append32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}
// Rounds the size up to a multiple of four with zero bytes: 38 becomes 40, and 40 stays 40. The
// offset counts from the start of the vector, so a nested block keeps its alignment only because
// its parent pads before inserting it.
void Pad4(Bytes& b) { b.resize((b.size() + 3) / 4 * 4, 0); }

// One VERSIONINFO block: header, key, padding, value, padding, children.
Bytes Block(const std::u16string& key, const Bytes& value, std::uint16_t valueLength, std::uint16_t type,
            const std::vector<Bytes>& children = {}) {
    // The six header bytes are reserved as zeros and filled in last, because the block's length is
    // known only once its children are in.
    Bytes b(6, 0);
    for (char16_t c : key) Append16(b, c);
    Append16(b, 0);
    Pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    // Padding goes before each child and not after the last one, so the length stored below
    // excludes any trailing padding.
    for (const Bytes& child : children) {
        Pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    Put16(b, 0, std::uint32_t(b.size()));
    // The unit depends on the block: the string values below count UTF-16 units, while the binary
    // fixed part counts bytes (52). The caller therefore passes the length instead of having it
    // taken from value.size().
    Put16(b, 2, valueLength);
    Put16(b, 4, type);
    return b;
}

// Builds the tree from the leaves up, as a parent's length covers its finished children. Each
// Strings becomes one table under a single StringFileInfo, and an empty VarFileInfo follows it as
// a sibling.
Bytes VersionInfo(const StringTables& tables) {
    std::vector<Bytes> tableBlocks;
    for (const Strings& strings : tables) {
        std::vector<Bytes> stringBlocks;
        for (const auto& [key, text] : strings) {
            Bytes value;
            for (char16_t c : text) Append16(value, c);
            Append16(value, 0);
            // The length includes the terminating nul: LPT$670.exe has 11 units, so 12 is stored.
            stringBlocks.push_back(Block(key, value, std::uint16_t(text.size() + 1), 1));
        }
        tableBlocks.push_back(Block(u"040904b0", {}, 0, 1, stringBlocks));
    }
    Bytes fixed(52, 0);  // VS_FIXEDFILEINFO
    Put32(fixed, 0, 0xFEEF04BD);
    return Block(u"VS_VERSION_INFO", fixed, 52, 0,
                 {Block(u"StringFileInfo", {}, 0, 1, tableBlocks), Block(u"VarFileInfo", {}, 0, 1)});
}

constexpr std::uint32_t kSectionAddress = 0x1000;
constexpr std::size_t kSectionOffset = 0x400;
// The section table follows the PE signature and file header (24 bytes together) and the optional
// header (240 bytes), which puts it at 0x148. Image must store the same 240 in
// SizeOfOptionalHeader, or the table would be looked for elsewhere.
constexpr std::size_t kSectionTable = 0x40 + 24 + 240;

// A PE32+ image with one section holding a resource tree: RT_VERSION, one
// name per version resource, one language each.
Bytes Image(const std::vector<Bytes>& versions) {
    Bytes b(kSectionOffset, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 0x40;
    b[0x40] = 'P';
    b[0x41] = 'E';
    Put16(b, 0x40 + 6, 1);     // NumberOfSections
    Put16(b, 0x40 + 20, 240);  // SizeOfOptionalHeader
    const std::size_t optional = 0x40 + 24;
    Put16(b, optional, 0x20B);
    Put32(b, optional + 108, 16);  // NumberOfRvaAndSizes

    Bytes r;  // the resource section
    // Appends one directory: a 16-byte header with the count of ID entries at offset 14, then 8
    // bytes per entry. In an entry's second word the top bit marks an offset to a subdirectory;
    // without it the offset leads to a data entry. Offsets count from the start of the section.
    auto directory = [&r](std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        const std::size_t at = r.size();
        r.resize(at + 16 + 8 * entries.size(), 0);
        Put16(r, at + 14, std::uint32_t(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Put32(r, at + 16 + 8 * i, entries[i].first);
            Put32(r, at + 20 + 8 * i, entries[i].second);
        }
        return at;
    };
    const std::size_t n = versions.size();
    // Layout: root, type directory, n language directories, n data entries, the data.
    const std::size_t typeAt = 16 + 8, languagesAt = typeAt + 16 + 8 * n, entriesAt = languagesAt + n * 24;
    // For one version the layout gives typeAt 24, languagesAt 48, entriesAt 72 and dataAt 88. The
    // offsets are computed ahead of the bytes, so the appends below must keep exactly this order
    // and these sizes.
    std::size_t dataAt = entriesAt + 16 * n;
    directory({{16, 0x80000000u | std::uint32_t(typeAt)}});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;
    for (std::size_t i = 0; i < n; ++i)
        names.push_back({std::uint32_t(i + 1), 0x80000000u | std::uint32_t(languagesAt + 24 * i)});
    directory(names);
    for (std::size_t i = 0; i < n; ++i) directory({{0x409, std::uint32_t(entriesAt + 16 * i)}});
    for (std::size_t i = 0; i < n; ++i) {
        // A data entry holds an image address, not an offset in the section, hence the added base:
        // data at offset 88 is stored as 0x1058.
        Append32(r, kSectionAddress + std::uint32_t(dataAt));
        Append32(r, std::uint32_t(versions[i].size()));
        Append32(r, 0);
        Append32(r, 0);
        // Advances by the same rounding that Pad4 applies when the data is appended below; if the
        // two differed, the second version's address would miss its block.
        dataAt += (versions[i].size() + 3) / 4 * 4;
    }
    for (const Bytes& version : versions) {
        r.insert(r.end(), version.begin(), version.end());
        Pad4(r);
    }
    // Data directory entry 2 is the resource table. Without versions it stays zero, which is the
    // image of the "no version resource" row, although the section still holds a root and an empty
    // type directory.
    if (n > 0) {
        Put32(b, optional + 112 + 2 * 8, kSectionAddress);
        Put32(b, optional + 112 + 2 * 8 + 4, std::uint32_t(r.size()));
    }
    Put32(b, kSectionTable + 8, std::uint32_t(r.size()));   // VirtualSize
    Put32(b, kSectionTable + 12, kSectionAddress);          // VirtualAddress
    Put32(b, kSectionTable + 16, std::uint32_t(r.size()));  // SizeOfRawData
    Put32(b, kSectionTable + 20, kSectionOffset);           // PointerToRawData
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

authenticode::der::Bytes View(const Bytes& bytes) { return authenticode::der::Bytes(bytes.data(), bytes.size()); }

// The image as the check reads a file: piece by piece, each read recorded.
class MemoryImage : public ImageReader {
public:
    explicit MemoryImage(authenticode::der::Bytes bytes) noexcept : bytes_(bytes) {}
    std::uint64_t Size() const noexcept override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept override {
        // The offset is checked first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. With 100 bytes, a read of 20 at offset 90 fails because only 10
        // remain. A refused read leaves the target and the record untouched.
        if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        largestRead_ = std::max(largestRead_, into.size());
        return true;
    }
    std::size_t LargestRead() const noexcept { return largestRead_; }

private:
    authenticode::der::Bytes bytes_;
    mutable std::size_t largestRead_ = 0;
};

PackageNameMatch MatchInMemory(authenticode::der::Bytes image, std::int32_t announced) {
    return MatchPackageName(MemoryImage(image), announced);
}

// The unrelated FileDescription comes first, so OriginalFilename is not the first block of its
// table and a reader has to step over another string to reach it.
Strings Original(const char16_t* name) { return {{u"FileDescription", u"Dravenor"}, {u"OriginalFilename", name}}; }

struct NameRow {
    const char* label;
    std::vector<StringTables> resources;  // each version resource's string tables
    PackageNameMatch match;
    std::int32_t announced = 670;
};

std::ostream& operator<<(std::ostream& out, const NameRow& row) { return out << row.label; }

class PackageName : public ::testing::TestWithParam<NameRow> {};

TEST_P(PackageName, MustBeTheAnnouncedVersionWhenItIsAPackageName) {
    const NameRow& row = GetParam();
    std::vector<Bytes> versions;
    for (const StringTables& tables : row.resources) versions.push_back(VersionInfo(tables));
    EXPECT_EQ(MatchInMemory(View(Image(versions)), row.announced), row.match);
}

using enum PackageNameMatch;
// The outer braces of resources list version resources, the next ones the string tables of one
// resource. 4294967966 is 2^32 + 670, so a parse that wraps at 32 bits would wrongly match 670.
// The endless digits are set against 2147483647, so a parse that merely stops at the largest value
// would wrongly match too. Where several tables or resources name packages, one differing number
// outweighs a matching one, while a name of another form does not count.
const NameRow kNameRows[] = {
    {.label = "no version resource", .resources = {}, .match = kNoClaim},
    {.label = "LPT$670.exe", .resources = {{Original(u"LPT$670.exe")}}, .match = kSameVersion},
    {.label = "letters in any case", .resources = {{Original(u"lpt$670.EXE")}}, .match = kSameVersion},
    {.label = "leading zeros name the same number", .resources = {{Original(u"LPT$0670.exe")}}, .match = kSameVersion},
    {.label = "another number", .resources = {{Original(u"LPT$669.exe")}}, .match = kOtherVersion},
    {.label = "a negative announced version",
     .resources = {{Original(u"LPT$5.exe")}},
     .match = kOtherVersion,
     .announced = -5},
    {.label = "a negative number for the negative announced version",
     .resources = {{Original(u"LPT$-5.exe")}},
     .match = kSameVersion,
     .announced = -5},
    {.label = "a negative number for its positive counterpart",
     .resources = {{Original(u"LPT$-5.exe")}},
     .match = kOtherVersion,
     .announced = 5},
    {.label = "a sign without digits", .resources = {{Original(u"LPT$-.exe")}}, .match = kNoClaim},
    {.label = "a plus sign", .resources = {{Original(u"LPT$+670.exe")}}, .match = kNoClaim},
    {.label = "a number past 32 bits that wraps to the announced one",
     .resources = {{Original(u"LPT$4294967966.exe")}},
     .match = kOtherVersion},
    {.label = "digits without end",
     .resources = {{Original(u"LPT$99999999999999999999999999999999.exe")}},
     .match = kOtherVersion,
     .announced = 2147483647},
    {.label = "InternalName when there is no OriginalFilename",
     .resources = {{{{u"InternalName", u"LPT$669.exe"}}}},
     .match = kOtherVersion},
    {.label = "OriginalFilename first: InternalName is not read beside it",
     .resources = {{{{u"OriginalFilename", u"setup.exe"}, {u"InternalName", u"LPT$669.exe"}}}},
     .match = kNoClaim},
    {.label = "keys in any case", .resources = {{{{u"originalfilename", u"LPT$669.exe"}}}}, .match = kOtherVersion},
    {.label = "a name of another form", .resources = {{Original(u"pattern-update.exe")}}, .match = kNoClaim},
    {.label = "no digits", .resources = {{Original(u"LPT$.exe")}}, .match = kNoClaim},
    {.label = "not only digits", .resources = {{Original(u"LPT$67a.exe")}}, .match = kNoClaim},
    {.label = "more after .exe", .resources = {{Original(u"LPT$669.exe.bak")}}, .match = kNoClaim},
    {.label = "more before LPT$", .resources = {{Original(u"xLPT$669.exe")}}, .match = kNoClaim},
    {.label = "a blank after the name", .resources = {{Original(u"LPT$669.exe ")}}, .match = kNoClaim},
    {.label = "full-width digits are no digits",
     .resources = {{Original(u"LPT$\\uFF16\\uFF17\\uFF10.exe")}},
     .match = kNoClaim},
    {.label = "two string tables, one naming another number",
     .resources = {{Original(u"LPT$670.exe"), Original(u"LPT$669.exe")}},
     .match = kOtherVersion},
    {.label = "two string tables, one of another form",
     .resources = {{Original(u"setup.exe"), Original(u"LPT$670.exe")}},
     .match = kSameVersion},
    {.label = "two version resources, the second naming another number",
     .resources = {{Original(u"LPT$670.exe")}, {Original(u"LPT$669.exe")}},
     .match = kOtherVersion},
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so LPT$670.exe becomes LPT_670_exe. Labels that differ only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Rows, PackageName, ::testing::ValuesIn(kNameRows), [](const auto& tested) {
    std::string name;
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Two string tables in one resource yield their names in table order, with the stored nul left out
// and FileDescription not reported. Each of the two Chinese characters takes three bytes in UTF-8.
TEST(VersionResource, NamesAreReadAsUtf8UpToTheirNul) {
    const Bytes image = Image({VersionInfo({Original(u"LPT$670.exe"), {{u"InternalName", u"\u75c5\u6bd2.exe"}}})});
    EXPECT_EQ(VersionResourceNames(MemoryImage(View(image))),
              (std::vector<std::string>{"LPT$670.exe", "\xe7\x97\x85\xe6\xaf\x92.exe"}));
}

// The offset of the first OriginalFilename's value in an image made of one resource.
std::size_t ValueOffset(const Bytes& image) {
    const std::u16string key = u"OriginalFilename";
    // Steps by two because UTF-16 text starts at even offsets here; the bound keeps the whole key
    // comparison inside the image.
    for (std::size_t at = kSectionOffset; at + key.size() * 2 < image.size(); at += 2) {
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = image[at + 2 * i] == key[i] && image[at + 2 * i + 1] == 0;
        // Skips the key and its nul, 34 bytes. With the six header bytes that makes 40, already a
        // multiple of four, so no padding lies before the value.
        if (same) return at + (key.size() + 1) * 2;
    }
    // Zero can only mean not found, as the search starts at kSectionOffset.
    return 0;
}

TEST(VersionResource, HostileTreesAreReadWithinTheirBoundsOrNotAtAll) {
    const Bytes good = Image({VersionInfo({Original(u"LPT$669.exe")})});
    ASSERT_EQ(MatchInMemory(View(good), 669), kSameVersion) << "the unaltered image makes its claim";

    // Cut short anywhere in the resource section: never read past the end, no claim from part of a tree.
    for (std::size_t size = kSectionOffset; size < good.size(); ++size) {
        EXPECT_EQ(MatchInMemory(authenticode::der::Bytes(good.data(), size), 669), kNoClaim) << size;
    }
    struct Change {
        const char* label;
        std::size_t at;
        std::uint32_t value;
        int width;  // bytes
        PackageNameMatch match;
    };
    const std::size_t optional = 0x40 + 24;
    // Skips the root, type and language directories of a one-version image, 24 bytes each, which
    // matches entriesAt = 72 in Image.
    const std::size_t dataEntry = kSectionOffset + 16 + 8 + 16 + 8 + 24;
    // Each row overwrites one field of a good image. The offsets optional + 112 + 16 and + 20 are
    // the resource directory's address and size; kSectionOffset + 16 and + 20 are the two words of
    // the root's only entry. The value 0x80000000 there means a subdirectory at offset 0, the root
    // itself. The inflated root count still expects a match: the genuine RT_VERSION entry remains
    // first and intact.
    const Change changes[] = {
        {"the section's data inside the headers, where unsigned fields lie", kSectionTable + 20, 0x100, 4, kNoClaim},
        {"the resource directory outside every section", optional + 112 + 16, 0x9000, 4, kNoClaim},
        {"the resource directory longer than its section", optional + 112 + 20, 0x10000, 4, kNoClaim},
        {"the root's entry count runs past the section", kSectionOffset + 14, 0xFFFF, 2, kSameVersion},
        {"the type directory pointing back at the root", kSectionOffset + 20, 0x80000000u, 4, kNoClaim},
        {"RT_VERSION by name, not by ID", kSectionOffset + 16, 0x80000000u | 16, 4, kNoClaim},
        {"the data entry's address outside every section", dataEntry, 0x9000, 4, kNoClaim},
        {"the data entry's size past its section", dataEntry + 4, 0x10000, 4, kNoClaim},
        {"more sections than the loader allows", 0x40 + 6, 97, 2, kNoClaim},
    };
    for (const Change& change : changes) {
        // A fresh copy for each row, so that changes do not add up and a failure points to one
        // field.
        Bytes image = good;
        change.width == 2 ? Put16(image, change.at, change.value) : Put32(image, change.at, change.value);
        EXPECT_EQ(MatchInMemory(View(image), 669), change.match) << change.label;
    }
    // A string block whose length runs past its table: nothing read beyond it.
    Bytes image = good;
    const std::size_t value = ValueOffset(image);
    ASSERT_NE(value, 0u);
    // Goes back from the value over the key with its nul (34 bytes) and the header (6 bytes) to
    // the block's length field. The next assertion confirms the position by finding the key's
    // first letter after the header.
    const std::size_t stringBlock = value - (16 + 1) * 2 - 6;
    ASSERT_EQ(image[stringBlock + 6], 'O');
    Put16(image, stringBlock, 0xFFF0);
    EXPECT_EQ(MatchInMemory(View(image), 669), kNoClaim);
}

TEST(VersionResource, AHugeTreeIsWalkedWithinABoundedBudget) {
    // Every directory claims 65535 entries that all point at the same directory: a
    // walk without a budget would visit 65535^2 of them.
    Bytes image = Image({VersionInfo({Original(u"LPT$669.exe")})});
    Bytes loop(16 + 8 * 0x10000, 0);
    Put16(loop, 14, 0xFFFF);
    for (std::size_t i = 0; i < 0xFFFF; ++i) {
        // The first entry carries type ID 16, RT_VERSION, so the walk goes down at once. The
        // second word of each entry filled here leads back to offset 0, this same directory, so no
        // data entry is ever reached.
        Put32(loop, 16 + 8 * i, i == 0 ? 16 : std::uint32_t(i));
        Put32(loop, 20 + 8 * i, 0x80000000u);
    }
    image.resize(kSectionOffset);
    image.insert(image.end(), loop.begin(), loop.end());
    const std::size_t optional = 0x40 + 24;
    // The directory size and both section sizes must grow with the bytes. Otherwise the image
    // could be turned down for a directory longer than its section, as in the test above, and the
    // budget would not be exercised.
    Put32(image, optional + 112 + 20, std::uint32_t(loop.size()));
    Put32(image, kSectionTable + 8, std::uint32_t(loop.size()));
    Put32(image, kSectionTable + 16, std::uint32_t(loop.size()));
    EXPECT_EQ(MatchInMemory(View(image), 670), kNoClaim);
}

TEST(VersionResource, TheImageIsReadInPiecesNeverWhole) {
    // A resource section of 8 MiB around the version resource: the reader takes
    // the headers, the directories, the entries and the version resource only.
    Bytes image = Image({VersionInfo({Original(u"LPT$669.exe")})});
    const std::size_t optional = 0x40 + 24;
    const std::size_t padded = image.size() - kSectionOffset + (8 << 20);
    // The filler goes behind the tree, so the offsets and addresses inside the tree stay valid.
    image.resize(kSectionOffset + padded, 0xCC);
    Put32(image, optional + 112 + 20, std::uint32_t(padded));
    Put32(image, kSectionTable + 8, std::uint32_t(padded));
    Put32(image, kSectionTable + 16, std::uint32_t(padded));
    const MemoryImage reader{View(image)};
    EXPECT_EQ(MatchPackageName(reader, 669), kSameVersion);
    // The limit applies to a single read, not to the sum of them.
    EXPECT_LE(reader.LargestRead(), std::size_t{64 * 1024});
    // Rules out that the upper limit holds merely because no read was recorded.
    EXPECT_GT(reader.LargestRead(), 0u);
}

}  // namespace
}  // namespace dravenor::authenticode

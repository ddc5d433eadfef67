// The portable halves of the package check: the DER reader, where a program
// file keeps its signature and which bytes the image digest covers, and the
// parts of a SignedData that the check compares itself. Inputs are built
// here byte by byte, so each rule is visible in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "authenticode/authenticode_image.h"
#include "authenticode/der_reader.h"
#include "authenticode/nested_signatures.h"
#include "authenticode/signed_data.h"

namespace dravenor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts and puts a tag and a DER length in front, so nested calls build a whole
// structure from the inside out. The content must stay below 0x10000 bytes, because the longest
// form written here has two length bytes and would drop higher bits.
Bytes Tlv(std::uint8_t tag, std::initializer_list<Bytes> parts) {
    Bytes content;
    for (const Bytes& part : parts) content.insert(content.end(), part.begin(), part.end());
    Bytes out{tag};
    // DER demands the shortest length form, so the size picks it: 40 bytes give 28, 200 bytes give
    // 81 C8, and 300 bytes give 82 01 2C.
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else if (content.size() < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(content.size())});
    } else {
        out.insert(out.end(),
                   {0x82, static_cast<std::uint8_t>(content.size() >> 8), static_cast<std::uint8_t>(content.size())});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes Raw(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }
// Parentheses matter here: braces would make a vector of the two values instead of `size` copies
// of one.
Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }
// Object identifiers used below, as DER contents.
const Bytes kSignedDataOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
// In DER the first byte packs two arcs as 40 * a + b, so 0x2B (43) is 1.3. Later arcs are base 128
// with the high bit set on all but the last byte: 0x82 0x37 is 2 * 128 + 55 = 311.
const Bytes kSpcIndirectOid = Raw({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04});
// 0x60 is 96 = 2 * 40 + 16, so this starts with 2.16; the dotted form is the one the SignedData
// test expects as digestAlgorithm.
const Bytes kSha256Oid = Raw({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
const Bytes kMessageDigestOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04});
const Bytes kRsaOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
const Bytes kTimeStampOid = Raw({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01});

// Passes just a pointer and a size. Tests therefore keep the vector in a named variable while they
// read parsed results, and use a temporary only where the result is consumed in the same
// expression.
authenticode::der::Bytes View(const Bytes& bytes) { return authenticode::der::Bytes(bytes.data(), bytes.size()); }

// The check's steps on a file in memory: where the table lies (from the
// headers), then its bytes as read by themselves.
std::optional<authenticode::ImageLayout> FindSignature(authenticode::der::Bytes file) {
    // The headers are looked up in the first 4096 bytes alone. The minimum keeps first() within a
    // shorter file, such as the ten-byte one tested below.
    const auto location = authenticode::LocateTable(file.first(std::min<std::size_t>(file.size(), 4096)));
    // The offset comes from the file's own headers, so it is compared with the size before
    // subspan() uses it. An offset equal to the size passes and leaves an empty table for
    // CheckTable.
    if (!location || location->tableOffset > file.size()) return std::nullopt;
    // The full size goes along with the table's bytes, so that the check can relate the end of the
    // table to the end of the file.
    return authenticode::CheckTable(*location, file.size(), file.subspan(location->tableOffset));
}
// Asks the headers alone whether a table is announced. A malformed table still answers true here
// while FindSignature refuses it, which lets the tests tell "unsigned" from "badly signed".
bool HasCertificateTable(authenticode::der::Bytes file) { return authenticode::LocateTable(file).has_value(); }

TEST(DerReader, ReadsElementsInOrderAndRefusesWhatDerForbids) {
    // The 200-byte string is long enough to need the 0x81 length form, while the integer uses the
    // one-byte form.
    const Bytes two = Tlv(0x30, {Tlv(0x02, {Raw({0x05})}), Tlv(0x04, {Filled(200, 0xAB)})});
    const auto outer = authenticode::der::Whole(View(two), authenticode::der::kSequence);
    ASSERT_TRUE(outer);
    authenticode::der::Reader inner(outer->value);
    const auto integer = inner.Next(authenticode::der::kInteger);
    ASSERT_TRUE(integer);
    EXPECT_EQ(integer->value.size(), 1u);
    // The failed read comes between two good ones: if it moved the reader, the octet string below
    // would not be found.
    EXPECT_FALSE(inner.Next(authenticode::der::kInteger)) << "a wrong tag reads nothing and consumes nothing";
    const auto octets = inner.Next(authenticode::der::kOctetString);
    ASSERT_TRUE(octets);
    EXPECT_EQ(octets->value.size(), 200u);
    // One tag byte, two length bytes (81 C8) and 200 bytes of content make 203; `whole` includes
    // the header and `value` does not.
    EXPECT_EQ(octets->whole.size(), 203u);
    EXPECT_TRUE(inner.AtEnd());

    // In the third row the low five bits of 0x1F are all set, which means that the tag number
    // continues in the next bytes. The last row ends before any length byte.
    for (const Bytes& bad : {Raw({0x30, 0x80, 0x00, 0x00}),     // indefinite length
                             Raw({0x30, 0x05, 0x01}),           // longer than the bytes
                             Raw({0x1F, 0x81, 0x01, 0x00}),     // multi-byte tag
                             Raw({0x30, 0x85, 1, 0, 0, 0, 0}),  // a five-byte length
                             Raw({0x30})}) {
        EXPECT_FALSE(authenticode::der::Reader(View(bad)).Next()) << bad.size();
    }
    // The first NULL is well formed by itself; Whole refuses it because a second one follows,
    // where a Reader would just go on to it.
    EXPECT_FALSE(authenticode::der::Whole(View(Raw({0x05, 0x00, 0x05, 0x00})), authenticode::der::kNull))
        << "trailing bytes";
}

TEST(DerReader, ObjectIdsAndTimes) {
    EXPECT_EQ(authenticode::der::DottedObjectId(View(kSignedDataOid)), "1.2.840.113549.1.7.2");
    EXPECT_EQ(authenticode::der::DottedObjectId(View(kTimeStampOid)), "1.3.6.1.4.1.311.3.3.1");
    // 0x2A gives 1.2, then 0x86 has its high bit set and promises another byte that is not there.
    EXPECT_FALSE(authenticode::der::DottedObjectId(View(Raw({0x2A, 0x86}))));  // ends inside an arc

    // Takes the length without the closing NUL, which would otherwise count as a trailing
    // character. The vector dies with the call, so the result has to hold numbers and not point
    // into it.
    auto time = [](const char* text) {
        const Bytes bytes(text, text + std::char_traits<char>::length(text));
        return authenticode::der::ParseGeneralizedTime(View(bytes));
    };
    const auto plain = time("20210601123456Z");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->year, 2021);
    EXPECT_EQ(plain->month, 6);
    EXPECT_EQ(plain->day, 1);
    EXPECT_EQ(plain->hour, 12);
    EXPECT_EQ(plain->minute, 34);
    EXPECT_EQ(plain->second, 56);
    // The digits after the point are a decimal fraction of a second, so .25 is 250 ms and not 25.
    EXPECT_EQ(time("20210601123456.25Z")->millisecond, 250);
    // In order: month 13, no closing Z, one digit short, a point with no digits after it, an
    // offset instead of Z, and a letter among the seconds.
    for (const char* bad : {"20211301000000Z", "20210601000000", "2021060100000Z", "20210601000000.Z",
                            "20210601000000+0100", "2021060100000aZ"}) {
        EXPECT_FALSE(time(bad)) << bad;
    }
}

// A PE32+ image of `bodySize` bytes after the headers, signed with `entry`
// (a WIN_CERTIFICATE's content) unless it is empty.
struct Image {
    Bytes bytes;
    // Byte offsets into `bytes`: the checksum field, the security directory entry, and the place
    // where the certificate table starts or would start.
    std::size_t checksum, security, table;
};
// Lays out 0x200 bytes of headers and code, then, for a non-empty signature, one certificate entry
// padded to eight bytes. `trailing` adds bytes that the directory's table size counts but the
// entry's length does not.
Image MakeImage(const Bytes& signature, std::size_t trailing = 0, std::uint16_t revision = 0x0200) {
    Image image;
    Bytes& b = image.bytes;
    b.assign(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 0x40;  // e_lfanew
    b[0x40] = 'P';
    b[0x41] = 'E';
    // The PE signature takes four bytes and this field lies 16 bytes into the file header that
    // follows. The value 240 is 112 bytes of fixed PE32+ fields plus 16 directories of eight
    // bytes.
    b[0x40 + 20] = 240;  // SizeOfOptionalHeader
    // The optional header follows the four-byte PE signature and the 20-byte file header, so it
    // begins at 0x58 (88).
    const std::size_t optional = 0x40 + 24;
    b[optional] = 0x0B;
    b[optional + 1] = 0x02;  // PE32+
    b[optional + 108] = 16;  // NumberOfRvaAndSizes
    // The checksum lies 64 bytes into the optional header: 88 + 64 = 152.
    image.checksum = optional + 64;
    // In PE32+ the directories start 112 bytes in, and the security one has index 4: 88 + 112 + 32
    // = 232. Its eight bytes are an offset and a size.
    image.security = optional + 112 + 4 * 8;
    for (std::size_t i = 0x180; i < 0x200; ++i) b[i] = static_cast<std::uint8_t>(i);  // "code"
    image.table = b.size();
    // Returning here leaves the directory entry zero, which is how an unsigned file looks.
    // SignedImage relies on this and fills the entry itself.
    if (signature.empty()) return image;
    Bytes entry = signature;
    while ((entry.size() + 8) % 8) entry.push_back(0);
    // The directory size covers the header and the padding: 42 bytes of DER get 6 zeros, and with
    // the 8-byte header that makes 56.
    const std::uint32_t length = static_cast<std::uint32_t>(entry.size() + 8 + trailing);
    // PE fields are little-endian, unlike the DER lengths above. Indexing through `b` keeps the
    // lambda valid after a resize has moved the buffer.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // For this directory the first field is a plain file offset and not an address in the loaded
    // image, so the table's position in the vector can be stored as it is.
    put32(image.security, static_cast<std::uint32_t>(image.table));
    put32(image.security + 4, length);
    // Makes room for the entry header first, as the writes below index into it.
    b.resize(b.size() + 8);
    // The entry's own length leaves the padding out, for instance 50 where the directory says 56.
    put32(image.table, static_cast<std::uint32_t>(signature.size() + 8));
    b[image.table + 4] = static_cast<std::uint8_t>(revision);
    b[image.table + 5] = static_cast<std::uint8_t>(revision >> 8);
    b[image.table + 6] = 2;  // PKCS signed data
    b.insert(b.end(), entry.begin(), entry.end());
    b.resize(b.size() + trailing, 0xEE);
    return image;
}

// Both skipped fields change when a file is signed, so a digest that covered them could not match
// afterwards.
TEST(AuthenticodeImage, TheDigestSkipsOnlyTheChecksumAndTheTableEntry) {
    const Bytes signature = Tlv(0x30, {Filled(40, 0x11)});
    const Image image = MakeImage(signature);
    const auto layout = FindSignature(View(image.bytes));
    ASSERT_TRUE(layout);
    using Range = std::pair<std::size_t, std::size_t>;
    // Ranges are pairs of offset and length. With the checksum at 152 and the directory entry at
    // 232 they are {0, 152}, {156, 76} and {240, 272}, and the last one ends at 512, where the
    // table begins.
    EXPECT_EQ(layout->hashedRanges, (std::vector<Range>{{0, image.checksum},
                                                        {image.checksum + 4, image.security - image.checksum - 4},
                                                        {image.security + 8, image.table - image.security - 8}}));
    // The result starts after the 8-byte entry header and ends with the DER's own length, so it
    // has 42 bytes and not the 48 that lie in the file.
    EXPECT_EQ(Bytes(layout->signature.begin(), layout->signature.end()), signature) << "the padding is not DER";
}

TEST(AuthenticodeImage, RefusesFilesWhoseSignatureIsMissingOrOutOfPlace) {
    const Bytes signature = Tlv(0x30, {Filled(40, 0x11)});
    // Each refusal here starts from an image that differs in one respect from the one accepted
    // above, except for the unsigned and the ten-byte file.
    EXPECT_FALSE(FindSignature(View(MakeImage({}).bytes))) << "unsigned";
    EXPECT_FALSE(FindSignature(View(MakeImage(signature, 0, 0x0100).bytes))) << "old revision";
    Image trailing = MakeImage(signature);
    trailing.bytes.push_back(0);  // a byte after the table would run unsigned
    EXPECT_FALSE(FindSignature(View(trailing.bytes)));
    Image notPe = MakeImage(signature);
    // Spoils the PE signature while MZ and the header offset stay valid, so the refusal has to
    // come from following e_lfanew.
    notPe.bytes[0x40] = 'N';
    EXPECT_FALSE(FindSignature(View(notPe.bytes)));
    // Ten bytes end before offset 60, where e_lfanew would be read.
    const Bytes tooShort(10, 'M');
    EXPECT_FALSE(FindSignature(View(tooShort)));
}

// The certificate table's bytes, built part by part: one WIN_CERTIFICATE
// whose content is a DER SEQUENCE of `content` bytes, then what a row adds.
struct TableLayout {
    std::size_t content = 40;  // 42 bytes of DER: 6 bytes of padding to the boundary
    // Whether the entry's length field includes the padding: 56 if so and 50 if not, for the
    // default content. Both forms are accepted.
    bool paddedEntryLength = true;
    std::uint16_t revision = 0x0200, type = 0x0002;
    Bytes inEntry = {};  // after the DER, inside the entry (its length counts them)
    std::uint8_t paddingByte = 0;
    std::size_t paddingShort = 0;  // padding bytes left out of the table
    Bytes afterEntry = {};         // after the padding, inside the table
    Bytes afterTable = {};         // after the table, outside it
};

// Little-endian, as the certificate table and the data directory store their numbers.
Bytes Put32(std::uint32_t v) {
    return Raw({std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

// Tlv stops at two length bytes. Here 0x83 announces three, so the header has five bytes and the
// content can reach 0xFFFFFF.
Bytes LongSequence(std::size_t content) {  // a SEQUENCE with a three-byte length, for the large rows
    Bytes der{0x30, 0x83, std::uint8_t(content >> 16), std::uint8_t(content >> 8), std::uint8_t(content)};
    der.resize(der.size() + content, 0x11);
    return der;
}

// Starts from an unsigned image and writes the directory entry itself, so that a row can make the
// entry length, the padding and the table size disagree, which MakeImage does not allow.
Bytes SignedImage(const TableLayout& t) {
    Image image = MakeImage({});
    Bytes& b = image.bytes;
    const Bytes der = t.content < 0x10000 ? Tlv(0x30, {Filled(t.content, 0x11)}) : LongSequence(t.content);
    const std::size_t unpadded = 8 + der.size() + t.inEntry.size();
    // Rounds up to a multiple of eight: 50 becomes 56, while 48 stays 48.
    const std::size_t padded = (unpadded + 7) / 8 * 8;
    Bytes table = Put32(std::uint32_t(t.paddedEntryLength ? padded : unpadded));
    table.insert(table.end(), {std::uint8_t(t.revision), std::uint8_t(t.revision >> 8), std::uint8_t(t.type),
                               std::uint8_t(t.type >> 8)});
    table.insert(table.end(), der.begin(), der.end());
    table.insert(table.end(), t.inEntry.begin(), t.inEntry.end());
    // The table already holds the header and the DER, so resizing it to the padded size adds just
    // the padding. `paddingShort` must not exceed that padding, or the resize would cut into the
    // DER.
    table.resize(padded - t.paddingShort, t.paddingByte);
    table.insert(table.end(), t.afterEntry.begin(), t.afterEntry.end());
    // Both values are taken before the table is appended, while b.size() is still the table's
    // offset. The size includes `afterEntry` but not `afterTable`, which is what separates these
    // two kinds of surplus bytes.
    const Bytes offset = Put32(std::uint32_t(b.size())), size = Put32(std::uint32_t(table.size()));
    std::copy(offset.begin(), offset.end(), b.begin() + std::ptrdiff_t(image.security));
    std::copy(size.begin(), size.end(), b.begin() + std::ptrdiff_t(image.security + 4));
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), t.afterTable.begin(), t.afterTable.end());
    return b;
}

// The start of a ZIP end record, which archive readers look for at the end of a file. At 24 bytes,
// a multiple of eight, it fills an entry without needing padding.
const Bytes kZipEndRecord = [] {
    Bytes record{'P', 'K', 5, 6};
    record.resize(24, 0);
    return record;
}();

struct TableRow {
    const char* label;
    TableLayout layout;
    // Whether FindSignature accepts the file; HasCertificateTable has to say true either way.
    bool found;
};

// Lets a failure show the label instead of a dump of the row's bytes.
std::ostream& operator<<(std::ostream& out, const TableRow& row) { return out << row.label; }

// The rows run under the name Rows/CertificateTable, while the plain TEST further down runs as
// CertificateTable, so a filter for one does not select the other.
class CertificateTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(CertificateTable, HoldsOneSignatureAndItsPaddingOnly) {
    const TableRow& row = GetParam();
    const Bytes file = SignedImage(row.layout);
    const auto layout = FindSignature(View(file));
    EXPECT_EQ(layout.has_value(), row.found);
    EXPECT_TRUE(HasCertificateTable(View(file))) << "a table, whether or not it is well formed";
    if (layout) {
        // The DER header takes two bytes for the small rows and five for the large ones. A new row
        // below 0x10000 must keep its content under 128 bytes, or its header would be longer than
        // the 2 added here.
        EXPECT_EQ(layout->signature.size(),
                  row.layout.content < 0x10000 ? row.layout.content + 2 : 0u + row.layout.content + 5);
        EXPECT_EQ(layout->tableOffset, 0x200u);
    }
}

// The entry header takes 8 bytes and the DER header 5, so the content is 1048576 - 13 = 1048563
// bytes. The sum is already a multiple of eight, and eight more bytes reach the next possible
// table size.
const std::size_t kWholeMiB = (1u << 20) - 8 - 5;  // content that makes the table exactly 1 MiB

// Each row changes at most one property of the accepted default, so a wrong result points to one
// rule. Content of 38 gives 8 + 40 = 48 bytes and no padding; 39 gives 49 and needs seven.
const TableRow kTableRows[] = {
    {.label = "entry length counts the padding (as osslsigncode writes it)", .layout = {}, .found = true},
    {.label = "entry length without the padding", .layout = {.paddedEntryLength = false}, .found = true},
    {.label = "no padding needed", .layout = {.content = 38}, .found = true},
    {.label = "seven bytes of padding", .layout = {.content = 39}, .found = true},
    {.label = "a table of exactly 1 MiB", .layout = {.content = kWholeMiB}, .found = true},
    {.label = "a table past 1 MiB", .layout = {.content = kWholeMiB + 8}, .found = false},
    {.label = "a padding byte that is not zero", .layout = {.paddingByte = 0x01}, .found = false},
    {.label = "padding short of the boundary", .layout = {.paddingShort = 2}, .found = false},
    {.label = "eight more zero bytes after the padding", .layout = {.afterEntry = Filled(8, 0)}, .found = false},
    {.label = "bytes after the PKCS #7 inside the entry", .layout = {.inEntry = kZipEndRecord}, .found = false},
    {.label = "a second entry",
     .layout = {.afterEntry =
                    [] {
                        // This second entry is well formed in itself: its length is 32, and the
                        // next line holds revision 0x0200 and type 0x0002. It can thus be refused
                        // for being there, not for its shape.
                        Bytes entry = Put32(8 + 24);
                        entry.insert(entry.end(), {0x00, 0x02, 0x02, 0x00});
                        entry.insert(entry.end(), kZipEndRecord.begin(), kZipEndRecord.end());
                        return entry;
                    }()},
     .found = false},
    {.label = "a byte after the table", .layout = {.afterTable = Raw({0})}, .found = false},
    {.label = "revision 1.0", .layout = {.revision = 0x0100}, .found = false},
    {.label = "an X.509 entry instead of PKCS #7", .layout = {.type = 0x0001}, .found = false},
};

// GoogleTest accepts just letters, digits and underscores in these names and needs them to be
// unique, so two labels must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Rows, CertificateTable, ::testing::ValuesIn(kTableRows), [](const auto& tested) {
    std::string name;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(CertificateTable, AnEntryLengthShorterThanItsDerIsRefused) {
    Bytes file = SignedImage({.paddedEntryLength = false});
    // Header and DER take 8 + 42 = 50 bytes, so 49 ends the entry one byte before its DER does.
    const Bytes shorter = Put32(8 + 42 - 1);
    // The entry length is the first field of the table, which starts at 0x200, so this replaces
    // four bytes and leaves the directory as it was.
    std::copy(shorter.begin(), shorter.end(), file.begin() + 0x200);
    EXPECT_FALSE(FindSignature(View(file)));
    EXPECT_FALSE(HasCertificateTable(View(MakeImage({}).bytes))) << "unsigned: no table at all";
}

// An algorithm identifier: the object identifier followed by a NULL for its parameters.
Bytes Algorithm(const Bytes& oid) { return Tlv(0x30, {Tlv(0x06, {oid}), Raw({0x05, 0x00})}); }

// Builds a signature around an indirect-data content with the given number of identical signers.
// The digests are filler and match nothing, which suffices because the tests using it parse and do
// not verify.
Bytes AuthenticodeSignature(std::size_t signers, bool twoDigests = false) {
    // The fill values differ by role: 0xD1 is the image digest, 0xAA the messageDigest and 0x5A
    // the encrypted digest, so a parser that returned the wrong field would be noticed.
    const Bytes indirect = Tlv(0x30, {Tlv(0x30, {Tlv(0x06, {kSpcIndirectOid})}),
                                      Tlv(0x30, {Algorithm(kSha256Oid), Tlv(0x04, {Filled(32, 0xD1)})})});
    Bytes digestAttribute = Tlv(0x30, {Tlv(0x06, {kMessageDigestOid}), Tlv(0x31, {Tlv(0x04, {Filled(32, 0xAA)})})});
    // Tag 0xA0 takes the place of the SET tag for signed attributes. The doubled form repeats the
    // whole attribute; it does not put two values in one.
    Bytes signed_attributes = twoDigests ? Tlv(0xA0, {digestAttribute, digestAttribute}) : Tlv(0xA0, {digestAttribute});
    // The order is fixed by the format: version, signer identifier, digest algorithm, signed
    // attributes, signature algorithm, encrypted digest, then the unsigned attributes under 0xA1.
    const Bytes signer = Tlv(0x30, {Tlv(0x02, {Raw({1})}), Tlv(0x30, {}), Algorithm(kSha256Oid), signed_attributes,
                                    Algorithm(kRsaOid), Tlv(0x04, {Filled(256, 0x5A)}),
                                    Tlv(0xA1, {Tlv(0x30, {Tlv(0x06, {kTimeStampOid}), Tlv(0x31, {Tlv(0x30, {})})})})});
    Bytes signerSet;
    // Signers are joined without a wrapper, since the SET is put around them once below.
    for (std::size_t i = 0; i < signers; ++i) signerSet.insert(signerSet.end(), signer.begin(), signer.end());
    return Tlv(0x30, {Tlv(0x06, {kSignedDataOid}),
                      Tlv(0xA0, {Tlv(0x30, {Tlv(0x02, {Raw({1})}), Tlv(0x31, {Algorithm(kSha256Oid)}),
                                            Tlv(0x30, {Tlv(0x06, {kSpcIndirectOid}), Tlv(0xA0, {indirect})}),
                                            Tlv(0xA0, {}), Tlv(0x31, {signerSet})})})});
}

TEST(SignedData, FindsWhatTheCheckComparesItself) {
    const Bytes encoded = AuthenticodeSignature(1);
    const auto parsed = authenticode::signed_data::Parse(View(encoded));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->contentType, authenticode::signed_data::kSpcIndirectDataOid);
    EXPECT_EQ(parsed->signerCount, 1u);
    EXPECT_EQ(parsed->digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    ASSERT_TRUE(parsed->messageDigest);
    EXPECT_EQ(Bytes(parsed->messageDigest->begin(), parsed->messageDigest->end()), Filled(32, 0xAA));
    EXPECT_EQ(Bytes(parsed->encryptedDigest.begin(), parsed->encryptedDigest.end()), Filled(256, 0x5A));
    ASSERT_EQ(parsed->unsignedAttributes.size(), 1u);
    EXPECT_EQ(parsed->unsignedAttributes[0].type, authenticode::signed_data::kRfc3161TimeStampOid);

    // The second stage works on the content that Parse returned, so `encoded` must still be alive
    // here.
    const auto indirect = authenticode::signed_data::ParseIndirectData(parsed->content);
    ASSERT_TRUE(indirect);
    EXPECT_EQ(indirect->digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(Bytes(indirect->digest.begin(), indirect->digest.end()), Filled(32, 0xD1));

    EXPECT_EQ(authenticode::signed_data::Parse(View(AuthenticodeSignature(2)))->signerCount, 2u)
        << "counted, for the caller to refuse";
    EXPECT_FALSE(authenticode::signed_data::Parse(View(AuthenticodeSignature(1, true))))
        << "two messageDigest attributes";
    // Dropping the last byte makes the outermost length one more than what is left. The copy
    // leaves `encoded` whole.
    Bytes cut = encoded;
    cut.pop_back();
    EXPECT_FALSE(authenticode::signed_data::Parse(View(cut)));
}

// A SignedData of one (or more) signers whose content has this type and
// whose first signer carries these unsigned attributes.
const Bytes kTstInfoOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04});
// Marks an unsigned attribute whose values are complete further signatures.
const Bytes kNestedOid = Raw({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01});
const Bytes kCountersignatureOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06});
// An arc may take three bytes: 0x82 0xCF 0x29 is 2 * 16384 + 79 * 128 + 41 = 42921.
const Bytes kBlobOid =
    Raw({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xCF, 0x29, 0x01, 0x02, 0x01});  // 1.3.6.1.4.1.42921.1.2.1

// Makes the smallest signature these tests need, without signed attributes. `beforeSigners` goes
// between content and signers, where certificates and revocation lists belong; when empty it adds
// no bytes at all.
Bytes SignedDataWith(const Bytes& contentType, const std::vector<Bytes>& unsignedAttributes, std::size_t signers = 1,
                     const Bytes& beforeSigners = {}) {
    // The content's shape follows its type: a time-stamp token wraps its TSTInfo in an OCTET
    // STRING, while indirect data is a SEQUENCE.
    const Bytes content = contentType == kTstInfoOid ? Tlv(0x04, {Filled(20, 0x77)})
                                                     : Tlv(0x30, {Tlv(0x30, {}), Tlv(0x30, {Filled(4, 1)})});
    Bytes attributes;
    for (const Bytes& attribute : unsignedAttributes)
        attributes.insert(attributes.end(), attribute.begin(), attribute.end());
    Bytes signer = Tlv(0x30, {Tlv(0x02, {Raw({1})}), Tlv(0x30, {}), Algorithm(kSha256Oid), Algorithm(kRsaOid),
                              Tlv(0x04, {Filled(16, 0x5A)})});
    // Without attributes the 0xA1 field is left out entirely; it is not written as an empty one.
    if (!unsignedAttributes.empty()) {
        signer = Tlv(0x30, {Tlv(0x02, {Raw({1})}), Tlv(0x30, {}), Algorithm(kSha256Oid), Algorithm(kRsaOid),
                            Tlv(0x04, {Filled(16, 0x5A)}), Tlv(0xA1, {attributes})});
    }
    Bytes signerSet;
    for (std::size_t i = 0; i < signers; ++i) signerSet.insert(signerSet.end(), signer.begin(), signer.end());
    return Tlv(0x30, {Tlv(0x06, {kSignedDataOid}),
                      Tlv(0xA0, {Tlv(0x30, {Tlv(0x02, {Raw({1})}), Tlv(0x31, {}),
                                            Tlv(0x30, {Tlv(0x06, {contentType}), Tlv(0xA0, {content})}), beforeSigners,
                                            Tlv(0x31, {signerSet})})})});
}
// An attribute with exactly one value. The nested-signature test writes its two-valued attribute
// by hand.
Bytes Attribute(const Bytes& oid, const Bytes& value) { return Tlv(0x30, {Tlv(0x06, {oid}), Tlv(0x31, {value})}); }

// Globals in one source file are initialised from top to bottom, so these must stay below the
// identifiers they are built from.
const Bytes kToken = SignedDataWith(kTstInfoOid, {});
const Bytes kNested = SignedDataWith(kSpcIndirectOid, {});
const Bytes kCountersignature = Tlv(0x30, {Tlv(0x02, {Raw({1})})});  // a SignerInfo's shape

struct AttributeRow {
    const char* label;
    std::vector<Bytes> attributes;
    // The expected answer of HasOnlyKnownUnsignedAttributes; parsing has to succeed for every row.
    bool known;
    std::size_t signers = 1;
};

std::ostream& operator<<(std::ostream& out, const AttributeRow& row) { return out << row.label; }

class UnsignedAttributes : public ::testing::TestWithParam<AttributeRow> {};

TEST_P(UnsignedAttributes, OnlyTheKindsWindowsWritesInTheirOwnForm) {
    const AttributeRow& row = GetParam();
    const Bytes encoded = SignedDataWith(kSpcIndirectOid, row.attributes, row.signers);
    const auto parsed = authenticode::signed_data::Parse(View(encoded));
    // Stops the row if parsing fails, so that a `false` below comes from the attribute check and
    // not from an unreadable signature.
    ASSERT_TRUE(parsed) << "the signature itself is well formed";
    EXPECT_EQ(authenticode::signed_data::HasOnlyKnownUnsignedAttributes(*parsed), row.known);
}

// A known identifier is not enough: the value must have the matching form, and a nested signature
// is checked in turn. It may carry a time stamp, but neither an unknown attribute nor another
// nested signature. The last row has no attributes and fails through its signer count alone.
const AttributeRow kAttributeRows[] = {
    {.label = "none", .attributes = {}, .known = true},
    {.label = "an RFC 3161 time stamp", .attributes = {Attribute(kTimeStampOid, kToken)}, .known = true},
    {.label = "a nested signature", .attributes = {Attribute(kNestedOid, kNested)}, .known = true},
    {.label = "a nested signature with its own time stamp",
     .attributes = {Attribute(kNestedOid, SignedDataWith(kSpcIndirectOid, {Attribute(kTimeStampOid, kToken)}))},
     .known = true},
    {.label = "a legacy countersignature",
     .attributes = {Attribute(kCountersignatureOid, kCountersignature)},
     .known = true},
    {.label = "all three",
     .attributes = {Attribute(kTimeStampOid, kToken), Attribute(kNestedOid, kNested),
                    Attribute(kCountersignatureOid, kCountersignature)},
     .known = true},
    {.label = "an unauthenticated blob",
     .attributes = {Attribute(kBlobOid, Tlv(0x04, {Filled(64, 0xEE)}))},
     .known = false},
    {.label = "a known one beside an unknown one",
     .attributes = {Attribute(kTimeStampOid, kToken), Attribute(kBlobOid, Tlv(0x05, {}))},
     .known = false},
    {.label = "a time stamp that is no SignedData",
     .attributes = {Attribute(kTimeStampOid, Tlv(0x04, {Filled(64, 0xEE)}))},
     .known = false},
    {.label = "a time stamp whose content is no TSTInfo",
     .attributes = {Attribute(kTimeStampOid, kNested)},
     .known = false},
    {.label = "a nested signature that is no SignedData",
     .attributes = {Attribute(kNestedOid, Tlv(0x04, {Filled(64, 0xEE)}))},
     .known = false},
    {.label = "a nested signature whose content is no Authenticode content",
     .attributes = {Attribute(kNestedOid, kToken)},
     .known = false},
    {.label = "a nested signature carrying an unknown attribute",
     .attributes = {Attribute(kNestedOid, SignedDataWith(kSpcIndirectOid, {Attribute(kBlobOid, Tlv(0x05, {}))}))},
     .known = false},
    {.label = "a nested signature nesting another",
     .attributes = {Attribute(kNestedOid, SignedDataWith(kSpcIndirectOid, {Attribute(kNestedOid, kNested)}))},
     .known = false},
    {.label = "a countersignature that is no SignerInfo",
     .attributes = {Attribute(kCountersignatureOid, Tlv(0x04, {Filled(8, 0xEE)}))},
     .known = false},
    {.label = "a second signer, whose attributes nobody reads", .attributes = {}, .known = false, .signers = 2},
};

// The same naming as for the table rows: labels must stay distinct once punctuation has turned
// into underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UnsignedAttributes, ::testing::ValuesIn(kAttributeRows), [](const auto& tested) {
    std::string name;
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Revocation lists in a signature, a nested one or a time-stamp token are
// bytes nothing reads: the crls field is refused wherever it is, whatever it holds.
TEST(RevocationLists, AreFoundInEverySignatureOfTheTable) {
    const Bytes certificates = Tlv(0xA0, {Tlv(0x30, {Filled(8, 0x11)})});
    // Within SignedData, 0xA0 tags the certificates and 0xA1 the revocation lists. A signer uses
    // 0xA1 for its unsigned attributes too, so the position decides and not the tag alone.
    const Bytes crls = Tlv(0xA1, {Tlv(0x30, {Filled(8, 0x22)})});
    // Present but with no list inside; it still counts as carrying lists, because the field itself
    // is what is refused.
    const Bytes emptyCrls = Tlv(0xA1, {});
    // Certificates come first, as the format orders the two fields.
    Bytes both = certificates;
    both.insert(both.end(), crls.begin(), crls.end());
    struct Row {
        const char* label;
        Bytes signature;
        bool carries;
    };
    // The last two rows have a primary without lists, so they pass only if the search goes into
    // nested signatures and time-stamp tokens as well.
    const Row rows[] = {
        {"none", SignedDataWith(kSpcIndirectOid, {}), false},
        {"certificates only", SignedDataWith(kSpcIndirectOid, {}, 1, certificates), false},
        {"a list in the primary", SignedDataWith(kSpcIndirectOid, {}, 1, crls), true},
        {"an empty crls field", SignedDataWith(kSpcIndirectOid, {}, 1, emptyCrls), true},
        {"certificates and a list", SignedDataWith(kSpcIndirectOid, {}, 1, both), true},
        {"a list in a nested signature",
         SignedDataWith(kSpcIndirectOid, {Attribute(kNestedOid, SignedDataWith(kSpcIndirectOid, {}, 1, crls))}), true},
        {"a list in a time-stamp token",
         SignedDataWith(kSpcIndirectOid, {Attribute(kTimeStampOid, SignedDataWith(kTstInfoOid, {}, 1, crls))}), true},
    };
    for (const Row& row : rows) {
        const auto parsed = authenticode::signed_data::Parse(View(row.signature));
        ASSERT_TRUE(parsed.has_value()) << row.label;
        EXPECT_EQ(authenticode::signed_data::CarriesRevocationLists(*parsed), row.carries) << row.label;
    }
}

// The primary signature, then the nested ones that parse, in their order;
// one level only, as Windows reads them.
TEST(NestedSignatures, ListsThePrimaryThenEachNestedOneThatParses) {
    // Holds a nested signature of its own, to show that listing stops after one level.
    const Bytes first = SignedDataWith(kSpcIndirectOid, {Attribute(kNestedOid, kNested)});
    const Bytes second = SignedDataWith(kSpcIndirectOid, {Attribute(kTimeStampOid, kToken)});
    // Has time-stamp content, yet is expected in the list: a nested value has to parse, but its
    // content type is not a condition.
    const Bytes third = SignedDataWith(kTstInfoOid, {});
    // Mixes what must be passed over (a time stamp and a nested value that is no SignedData) with
    // one attribute holding two values, both of which must be listed.
    const Bytes primary =
        SignedDataWith(kSpcIndirectOid, {Attribute(kTimeStampOid, kToken), Attribute(kNestedOid, first),
                                         Attribute(kNestedOid, Tlv(0x04, {Filled(64, 0xEE)})),
                                         Tlv(0x30, {Tlv(0x06, {kNestedOid}), Tlv(0x31, {second, third})})});
    const auto parsed = authenticode::signed_data::Parse(View(primary));
    ASSERT_TRUE(parsed.has_value());

    const std::vector<authenticode::signed_data::ListedSignature> listed =
        authenticode::signed_data::ListSignatures(*parsed, View(primary));
    // The primary, `first`, `second` and `third` make four. This must be an ASSERT, because the
    // loop below indexes `expected` by the same count.
    ASSERT_EQ(listed.size(), 4u);
    const std::vector<Bytes> expected{primary, first, second, third};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Compares the full encoding, so each entry must cover its own outer tag and length too.
        EXPECT_EQ(Bytes(listed[i].encoded.begin(), listed[i].encoded.end()), expected[i]) << i;
    }
    EXPECT_EQ(listed[1].parsed.unsignedAttributes.size(), 1u);  // its own nested signature is not listed
    EXPECT_EQ(listed[3].parsed.contentType, "1.2.840.113549.1.9.16.1.4");

    // With nothing nested the list still holds the primary.
    const Bytes alone = SignedDataWith(kSpcIndirectOid, {});
    EXPECT_EQ(
        authenticode::signed_data::ListSignatures(*authenticode::signed_data::Parse(View(alone)), View(alone)).size(),
        1u);
}

}  // namespace
}  // namespace dravenor

#include "authenticode/version_resource.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "authenticode/pe_fields.h"

namespace dravenor::authenticode {
namespace {

constexpr std::size_t kResourceDirectory = 2;  // index in the data directories
constexpr std::uint32_t kRtVersion = 16;
constexpr std::size_t kMaxSections = 96;  // the loader's own limit
// Bounds on the walk through the resource tree: far above what a program
// carries, far below what a hostile tree could make us visit.
constexpr int kMaxDirectoryEntries = 4096;
constexpr int kMaxVersionResources = 64;
constexpr std::uint32_t kSubdirectory = 0x80000000u;

struct Section {
    std::uint32_t address, rawSize, rawOffset;
};

// The headers are read as one piece of at most this many bytes: the section
// table of any image the loader accepts lies well inside it.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// VS_VERSIONINFO's length is 16 bits: no version resource is longer.
constexpr std::uint32_t kMaxVersionInfoBytes = 0xFFFF;

// Bytes of the image in one piece, or nothing when they cannot be read whole.
std::optional<std::vector<std::uint8_t>> ReadPiece(const ImageReader& image, std::uint64_t offset, std::size_t size) {
    if (offset > image.Size() || size > image.Size() - offset) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!image.ReadAt(offset, bytes)) return std::nullopt;
    return bytes;
}

// Where a range of the resource tree lies in the file.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

// The image's sections, and where a relative virtual address lies in the file.
class ImageMap {
public:
    explicit ImageMap(const ImageReader& image) noexcept : image_(image) {}

    // The resource directory's address and size; nothing when the image has none.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> Load() {
        const auto read =
            ReadPiece(image_, 0, static_cast<std::size_t>(std::min<std::uint64_t>(image_.Size(), kMaxHeaderBytes)));
        if (!read) return std::nullopt;
        const der::Bytes headerBytes(*read);
        const auto headers = ReadPeHeaders(headerBytes);
        if (!headers || headers->sectionCount > kMaxSections) return std::nullopt;
        const auto resource = headers->Directory(kResourceDirectory);
        if (!resource) return std::nullopt;
        const auto address = Read32(headerBytes, *resource);
        const auto size = Read32(headerBytes, *resource + 4);
        const std::size_t table = headers->sectionTable;
        headersEnd_ = table + std::size_t{40} * headers->sectionCount;
        if (!address || !size || headersEnd_ > headerBytes.size()) return std::nullopt;
        for (std::size_t i = 0; i < headers->sectionCount; ++i) {
            const std::size_t at = table + 40 * i;
            sections_[i] = {*Read32(headerBytes, at + 12), *Read32(headerBytes, at + 16),
                            *Read32(headerBytes, at + 20)};
        }
        sectionCount_ = headers->sectionCount;
        return std::pair{*address, *size};
    }

    // Where [address, address + size) of the loaded image lies in the file,
    // when it lies whole in one section's data there.
    std::optional<FileRange> Map(std::uint32_t address, std::uint32_t size) const noexcept {
        for (std::size_t i = 0; i < sectionCount_; ++i) {
            const Section& section = sections_[i];
            if (address < section.address || address - section.address >= section.rawSize) continue;
            const std::size_t into = address - section.address;
            if (size > section.rawSize - into || section.rawOffset < headersEnd_) return std::nullopt;
            if (section.rawOffset > image_.Size() || into + size > image_.Size() - section.rawOffset) {
                return std::nullopt;
            }
            return FileRange{std::uint64_t{section.rawOffset} + into, size};
        }
        return std::nullopt;
    }

private:
    const ImageReader& image_;
    Section sections_[kMaxSections]{};
    std::size_t sectionCount_ = 0;
    std::size_t headersEnd_ = 0;
};

// The resource tree, read a directory or an entry at a time.
class ResourceTree {
public:
    ResourceTree(const ImageReader& image, FileRange range) noexcept : image_(image), range_(range) {}
    // `size` bytes at `offset` into the tree, when they lie inside it.
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::size_t size) const {
        if (offset > range_.size || size > range_.size - offset) return std::nullopt;
        return ReadPiece(image_, range_.offset + offset, size);
    }

private:
    const ImageReader& image_;
    FileRange range_;
};

// One entry of a resource directory: its name or ID, and where it points.
struct DirectoryEntry {
    std::uint32_t name, target;
};

// The entries of the directory at `offset` in the resource tree, at most
// `budget` of them in all the calls together.
std::vector<DirectoryEntry> Entries(const ResourceTree& tree, std::uint32_t offset, int& budget) {
    std::vector<DirectoryEntry> entries;
    const auto header = tree.Read(offset, 16);
    if (!header) return entries;
    const std::size_t count = std::min<std::size_t>(std::size_t{*Read16(*header, 12)} + *Read16(*header, 14),
                                                    static_cast<std::size_t>(std::max(budget, 0)));
    // A directory cut short by the tree's end yields the entries that lie inside it.
    for (std::size_t i = 0; i < count; ++i, --budget) {
        const auto entry = tree.Read(std::uint64_t{offset} + 16 + 8 * i, 8);
        if (!entry) break;
        entries.push_back({*Read32(*entry, 0), *Read32(*entry, 4)});
    }
    return entries;
}

std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// A VERSIONINFO block: wLength, wValueLength, wType, a NUL-terminated UTF-16
// key, padding to four bytes, the value, padding, the child blocks. Offsets
// are from the start of the resource, which the padding counts from.
struct Block {
    std::u16string key;
    std::size_t valueStart = 0, end = 0;
    std::uint16_t valueLength = 0, type = 0;
};

std::optional<Block> ReadBlock(der::Bytes resource, std::size_t at, std::size_t limit) {
    const auto length = Read16(resource, at);
    const auto valueLength = Read16(resource, at + 2);
    const auto type = Read16(resource, at + 4);
    if (!length || !valueLength || !type || *length < 6 || *length > limit - at) return std::nullopt;
    Block block;
    block.end = at + *length;
    std::size_t key = at + 6;
    for (;; key += 2) {
        const auto unit = key + 2 <= block.end ? Read16(resource, key) : std::nullopt;
        if (!unit) return std::nullopt;  // no NUL inside the block
        if (*unit == 0) break;
        block.key.push_back(static_cast<char16_t>(*unit));
    }
    block.valueStart = std::min(Align4(key + 2), block.end);
    block.valueLength = *valueLength;
    block.type = *type;
    return block;
}

// Where a block's children start: after its value (in bytes for binary
// values, type 0; in UTF-16 units for text, type 1), padded.
std::size_t ChildrenStart(const Block& block) {
    const std::size_t bytes = block.type == 0 ? block.valueLength : std::size_t{block.valueLength} * 2;
    return std::min(Align4(block.valueStart + std::min(bytes, block.end - block.valueStart)), block.end);
}

template <typename Visit>
void EachChild(der::Bytes resource, std::size_t from, std::size_t end, Visit visit) {
    for (std::size_t at = from; at + 6 <= end;) {
        const std::optional<Block> child = ReadBlock(resource, at, end);
        if (!child) return;
        visit(*child);
        at = Align4(child->end);
    }
}

bool SameKey(const std::u16string& key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char16_t c = key[i] >= u'a' && key[i] <= u'z' ? char16_t(key[i] - 32) : key[i];
        const char n = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i];
        if (c != static_cast<unsigned char>(n)) return false;
    }
    return true;
}

// UTF-16LE up to the first NUL, as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(der::Bytes resource, std::size_t from, std::size_t end) {
    std::string out;
    auto put = [&out](std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t at = from; at + 2 <= end; at += 2) {
        const std::uint32_t unit = *Read16(resource, at);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && at + 4 <= end) {
            const std::uint32_t low = *Read16(resource, at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// The names of one VS_VERSIONINFO's string tables.
void NamesOfVersionInfo(der::Bytes resource, std::vector<std::string>& names) {
    const std::optional<Block> root = ReadBlock(resource, 0, resource.size());
    if (!root || !SameKey(root->key, "VS_VERSION_INFO")) return;
    EachChild(resource, ChildrenStart(*root), root->end, [&](const Block& fileInfo) {
        if (!SameKey(fileInfo.key, "StringFileInfo")) return;
        EachChild(resource, ChildrenStart(fileInfo), fileInfo.end, [&](const Block& table) {
            std::vector<std::string> original, internal;
            EachChild(resource, ChildrenStart(table), table.end, [&](const Block& string) {
                if (SameKey(string.key, "OriginalFilename")) {
                    original.push_back(Utf8(resource, string.valueStart, string.end));
                } else if (SameKey(string.key, "InternalName")) {
                    internal.push_back(Utf8(resource, string.valueStart, string.end));
                }
            });
            for (std::string& name : original.empty() ? internal : original) names.push_back(std::move(name));
        });
    });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameLetters(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] + 32) : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> VersionResourceNames(const ImageReader& image) {
    std::vector<std::string> names;
    ImageMap map(image);
    const auto directory = map.Load();
    if (!directory) return names;
    const std::optional<FileRange> resources = map.Map(directory->first, directory->second);
    if (!resources) return names;
    const ResourceTree tree(image, *resources);
    int budget = kMaxDirectoryEntries;
    int versions = 0;
    // Three levels: type, name, language. Only RT_VERSION (by ID) is looked at.
    for (const DirectoryEntry& type : Entries(tree, 0, budget)) {
        if (type.name != kRtVersion || !(type.target & kSubdirectory)) continue;
        for (const DirectoryEntry& name : Entries(tree, type.target & ~kSubdirectory, budget)) {
            if (!(name.target & kSubdirectory)) continue;
            for (const DirectoryEntry& language : Entries(tree, name.target & ~kSubdirectory, budget)) {
                if (language.target & kSubdirectory || versions++ >= kMaxVersionResources) continue;
                const auto entry = tree.Read(language.target, 8);
                if (!entry) continue;
                const auto data = map.Map(*Read32(*entry, 0), std::min(*Read32(*entry, 4), kMaxVersionInfoBytes));
                if (!data) continue;
                if (const auto bytes = ReadPiece(image, data->offset, data->size)) NamesOfVersionInfo(*bytes, names);
            }
        }
    }
    return names;
}

PackageNameMatch MatchPackageName(const ImageReader& image, std::int32_t announcedVersion) noexcept try {
    bool same = false;
    for (const std::string& name : VersionResourceNames(image)) {
        if (name.size() < 9 || !SameLetters(std::string_view(name).substr(0, 4), "lpt$") ||
            !SameLetters(std::string_view(name).substr(name.size() - 4), ".exe")) {
            continue;
        }
        std::string_view digits = std::string_view(name).substr(4, name.size() - 8);
        // The announced number is a signed 32-bit one, in its decimal form.
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        std::int64_t number = 0;
        bool isNumber = !digits.empty();
        for (char c : digits) {
            if (!IsDigit(c)) {
                isNumber = false;
                break;
            }
            // Past 32 bits no announced version can be meant: saturate, which never matches.
            number = std::min<std::int64_t>(number * 10 + (c - '0'), std::int64_t{1} << 32);
        }
        if (negative) number = -number;
        if (!isNumber) continue;
        if (number != announcedVersion) return PackageNameMatch::kOtherVersion;
        same = true;
    }
    return same ? PackageNameMatch::kSameVersion : PackageNameMatch::kNoClaim;
} catch (...) {
    return PackageNameMatch::kOtherVersion;  // out of memory: refused rather than judged unread
}

}  // namespace dravenor::authenticode

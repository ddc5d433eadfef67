// libFuzzer target for the parsers that read a downloaded package's
// signature before any cryptography has vouched for it: where the program
// file keeps its signature, the SignedData parts (with the nested signatures
// and time stamps in its unsigned attributes), the Authenticode content and
// the time-stamp contents. Besides memory errors it checks that every result
// points into the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/authenticode_image.h"
#include "core/signed_data.h"

namespace {

using dravenor::der::Bytes;

Bytes g_input;

void MustBeInside(Bytes part) {
    if (part.empty()) return;
    if (part.data() < g_input.data() || part.data() + part.size() > g_input.data() + g_input.size()) std::abort();
}

void ParseSignature(Bytes encoded, int depth) {
    const auto parsed = dravenor::signed_data::Parse(encoded);
    if (!parsed) return;
    MustBeInside(parsed->content.whole);
    MustBeInside(parsed->encryptedDigest);
    if (parsed->messageDigest) MustBeInside(*parsed->messageDigest);
    if (const auto indirect = dravenor::signed_data::ParseIndirectData(parsed->content)) MustBeInside(indirect->digest);
    if (parsed->content.tag == dravenor::der::kOctetString) {
        if (const auto info = dravenor::signed_data::ParseTimeStampInfo(parsed->content.value)) {
            MustBeInside(info->imprint);
        }
    }
    if (depth > 2) return;
    for (const auto& attribute : parsed->unsignedAttributes) {
        for (Bytes value : attribute.values) {
            MustBeInside(value);
            ParseSignature(value, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input = Bytes(data, size);
    if (const auto layout = dravenor::authenticode::FindSignature(g_input)) {
        for (const auto& [offset, length] : layout->hashedRanges) {
            if (offset > size || length > size - offset) std::abort();
        }
        MustBeInside(layout->signature);
        ParseSignature(layout->signature, 0);
    }
    ParseSignature(g_input, 0);  // the input as a signature by itself
    return 0;
}

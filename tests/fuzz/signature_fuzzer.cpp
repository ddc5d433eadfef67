// libFuzzer target for the parsers that read a downloaded package's
// signature before any cryptography has vouched for it: where the program
// file keeps its signature, the SignedData parts (with the nested signatures
// and time stamps in its unsigned attributes), the Authenticode content and
// the time-stamp contents, the rules on the certificate table and the
// unsigned attributes, the listing of nested signatures, the version
// resource's package name, the strict model's round trip (parse, encode,
// compare) for a package's table and for the version file's detached
// signature (the corpus's genuine-detached-*.p7s), and the pin setting's
// parser over the input as text. Besides memory errors it checks that every
// result points into the input, that every pin read is 64 lower-case hex
// digits, and that the DER of any model that parses is itself canonical: it
// parses to a model that encodes to the same bytes, and only a rule of the
// model (never the form) can refuse it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <algorithm>
#include <string>
#include <string_view>

#include "authenticode/authenticode_image.h"
#include "authenticode/canonical_table.h"
#include "authenticode/certificate_strength.h"
#include "authenticode/key_bounds.h"
#include "authenticode/nested_signatures.h"
#include "authenticode/signed_data.h"
#include "authenticode/signer_pins.h"
#include "authenticode/version_resource.h"

namespace {

using dravenor::authenticode::der::Bytes;

Bytes g_input;

void MustBeInside(Bytes part) {
    if (part.empty()) return;
    if (part.data() < g_input.data() || part.data() + part.size() > g_input.data() + g_input.size()) std::abort();
}

void ParseSignature(Bytes encoded, int depth) {
    const auto parsed = dravenor::authenticode::signed_data::Parse(encoded);
    if (!parsed) return;
    MustBeInside(parsed->content.whole);
    MustBeInside(parsed->encryptedDigest);
    if (parsed->messageDigest) MustBeInside(*parsed->messageDigest);
    if (const auto indirect = dravenor::authenticode::signed_data::ParseIndirectData(parsed->content))
        MustBeInside(indirect->digest);
    if (parsed->content.tag == dravenor::authenticode::der::kOctetString) {
        if (const auto info = dravenor::authenticode::signed_data::ParseTimeStampInfo(parsed->content.value)) {
            MustBeInside(info->imprint);
        }
    }
    dravenor::authenticode::signed_data::HasOnlyKnownUnsignedAttributes(*parsed);
    dravenor::authenticode::signed_data::CarriesRevocationLists(*parsed);
    // The primary first, then only nested signatures that parse, each inside the input.
    const auto listed = dravenor::authenticode::signed_data::ListSignatures(*parsed, encoded);
    if (listed.empty() || listed.front().encoded.data() != encoded.data()) std::abort();
    for (const auto& signature : listed) MustBeInside(signature.encoded);
    if (depth > 2) return;
    for (const auto& attribute : parsed->unsignedAttributes) {
        for (Bytes value : attribute.values) {
            MustBeInside(value);
            ParseSignature(value, depth + 1);
        }
    }
}

// The round trip of a package's table (kPrimary) or of the version file's
// detached signature (kDetached): the verdict, and what a model's own
// encoding must be.
void RoundTrip(Bytes encoded, dravenor::authenticode::model::Place place) {
    namespace model = dravenor::authenticode::model;
    const auto judge = [place](Bytes bytes) {
        return place == model::Place::kDetached ? model::WhyDetachedNotCanonical(bytes) : model::WhyNotCanonical(bytes);
    };
    const std::optional<std::string> verdict = judge(encoded);
    std::string refusal;
    const auto parsed = model::Parse(encoded, place, refusal);
    if (!parsed) {
        if (!verdict) std::abort();  // what does not fit the model never passes
        return;
    }
    MustBeInside(parsed->content.contents);
    MustBeInside(parsed->signer.signature);
    for (const auto& certificate : parsed->certificates) MustBeInside(certificate.toBeSigned.contents);
    const auto encoding = dravenor::authenticode::der::Encode(model::ToDer(*parsed)).bytes;
    const bool same =
        encoding.size() == encoded.size() && std::equal(encoding.begin(), encoding.end(), encoded.begin());
    if (!same && !verdict) std::abort();  // passed without being its model's encoding
    const auto again = model::Parse(encoding, place, refusal);
    if (!again) std::abort();
    if (dravenor::authenticode::der::Encode(model::ToDer(*again)).bytes != encoding) std::abort();
    const std::optional<std::string> second = judge(encoding);
    if (second && second->find("not in canonical form") != std::string::npos) std::abort();
}

// The input as a file, read in pieces where the check asks.
class InputImage : public dravenor::authenticode::ImageReader {
public:
    explicit InputImage(Bytes bytes) noexcept : bytes_(bytes) {}
    std::uint64_t Size() const noexcept override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept override {
        if (offset > bytes_.size() || into.size() > bytes_.size() - offset) std::abort();  // asked past its bounds
        if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
        return true;
    }

private:
    Bytes bytes_;
};

// The table's rules on the table alone: where it lies from the headers, its bytes by themselves.
std::optional<dravenor::authenticode::ImageLayout> FindSignature(Bytes file, bool& hasTable) {
    const auto location = dravenor::authenticode::LocateTable(file.first(std::min<std::size_t>(file.size(), 4096)));
    hasTable = location.has_value();
    if (!location) return std::nullopt;
    const bool placed = dravenor::authenticode::TablePlacedRight(*location, file.size());
    if (placed && location->tableSize > dravenor::authenticode::kMaxTableSize) std::abort();
    if (!placed || location->tableOffset > file.size()) return std::nullopt;
    return dravenor::authenticode::CheckTable(*location, file.size(), file.subspan(location->tableOffset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input = Bytes(data, size);
    bool hasTable = false;
    Bytes signedImage = g_input;
    if (const auto layout = FindSignature(g_input, hasTable)) {
        if (!hasTable || layout->tableOffset > size) std::abort();
        // The table is the file's end and holds the DER and at most seven bytes of padding.
        if (layout->signature.data() != data + layout->tableOffset + 8 ||
            size - layout->tableOffset - 8 - layout->signature.size() > 7) {
            std::abort();
        }
        for (const auto& [offset, length] : layout->hashedRanges) {
            if (offset > size || length > size - offset) std::abort();
        }
        MustBeInside(layout->signature);
        ParseSignature(layout->signature, 0);
        RoundTrip(layout->signature, dravenor::authenticode::model::Place::kPrimary);
        signedImage = g_input.first(layout->tableOffset);
    }
    const InputImage image(signedImage);
    // The version resource: one rule for every number. A name that matches 670
    // is another version for 669; no claim is no claim for any number.
    using dravenor::authenticode::PackageNameMatch;
    const PackageNameMatch for670 = dravenor::authenticode::MatchPackageName(image, 670);
    const PackageNameMatch for669 = dravenor::authenticode::MatchPackageName(image, 669);
    if ((for670 == PackageNameMatch::kSameVersion) !=
        (for669 == PackageNameMatch::kOtherVersion && for670 != PackageNameMatch::kOtherVersion)) {
        std::abort();
    }
    if ((for670 == PackageNameMatch::kNoClaim) != (for669 == PackageNameMatch::kNoClaim)) std::abort();
    ParseSignature(g_input, 0);  // the input as a signature by itself
    RoundTrip(g_input, dravenor::authenticode::model::Place::kPrimary);
    RoundTrip(g_input, dravenor::authenticode::model::Place::kDetached);  // as the version file's .p7s
    // The input as a public key of either kind: in bounds only when it parses as one.
    dravenor::authenticode::VerificationCost("1.2.840.113549.1.1.1", {}, g_input);
    dravenor::authenticode::CertificateSignedStrongly(g_input);
    dravenor::authenticode::CertificateKeyCost(g_input);
    if (size > 0)
        dravenor::authenticode::VerificationCost("1.2.840.10045.2.1", g_input.first(size / 2),
                                                 g_input.subspan(size / 2));
    if (const auto pins =
            dravenor::authenticode::SignerPins::Parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        for (const std::string& pin : pins->Hex()) {
            if (pin.size() != 64 || pin.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
            if (!pins->Contains(pin)) std::abort();
        }
    }
    return 0;
}

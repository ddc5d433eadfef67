#include "signature_check/signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "authenticode/authenticode_image.h"
#include "authenticode/canonical_table.h"
#include "authenticode/nested_signatures.h"
#include "authenticode/signed_data.h"
#include "authenticode/version_resource.h"
#include "signature_check/certificate_strength.h"
#include "signature_check/certificate_vouching.h"
#include "signature_check/certificate_walk.h"
#include "signature_check/signed_message.h"
#include "signature_check/time_stamp.h"
#include "sys/wide_text.h"

namespace dravenor::sys {
namespace {

// The signer of a package must be allowed to sign code.
constexpr char kCodeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
// The PE headers are read as one piece of this many bytes (or the file, when
// shorter): a linker writes them in the first 4 KiB.
constexpr std::size_t kHeaderBytes = 64 * 1024;
// The image digest reads the file in pieces of this size.
constexpr std::size_t kDigestPiece = 1 << 20;

FILETIME ToFileTime(std::chrono::system_clock::time_point time) {
    // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
    const auto sinceUnix = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    const std::uint64_t ticks = static_cast<std::uint64_t>(sinceUnix * 10 + 116444736000000000LL);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

UniqueFileHandle OpenWriteDenied(const std::wstring& path) {
    // Read sharing only: no writer, no rename or delete while we hold it.
    return UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The held file, read where asked through our own, write-denying handle: the
// image up to `limit` (its certificate table, once known).
class HeldFile : public authenticode::ImageReader {
public:
    explicit HeldFile(HANDLE file) noexcept : file_(file) {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(file, &size) && size.QuadPart >= 0) size_ = limit_ = std::uint64_t(size.QuadPart);
    }
    std::uint64_t FileSize() const noexcept { return size_; }
    void Limit(std::uint64_t limit) noexcept { limit_ = std::min(limit, size_); }
    std::uint64_t Size() const noexcept override { return limit_; }

    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept override {
        if (offset > limit_ || into.size() > limit_ - offset) return false;
        std::size_t done = 0;
        while (done < into.size()) {
            OVERLAPPED at{};
            const std::uint64_t from = offset + done;
            at.Offset = static_cast<DWORD>(from);
            at.OffsetHigh = static_cast<DWORD>(from >> 32);
            DWORD read = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
            if (!::ReadFile(file_, into.data() + done, want, &read, &at) || read == 0) return false;
            done += read;
        }
        return true;
    }

    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::size_t size) const {
        std::vector<std::uint8_t> bytes(size);
        if (!ReadAt(offset, bytes)) return std::nullopt;
        return bytes;
    }

private:
    HANDLE file_;
    std::uint64_t size_ = 0;
    std::uint64_t limit_ = 0;
};

// The platform's own verdict on the file, through our write-denying handle.
long SystemVerdict(HANDLE file, const std::wstring& path) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;

    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    // Never wait on the network: the update may run behind a portal or offline.
    trust.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    trust.dwUIContext = WTD_UICONTEXT_EXECUTE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const long result = ::WinVerifyTrust(noWindow, &action, &trust);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(noWindow, &action, &trust);
    return result;
}

// Verdicts that only doubt the root's trust: a private root, or a pinned
// issuing CA, is no root the machine trusts, and the pin vouches there.
bool SystemVerdictRefuses(long result) {
    return result != 0 && result != static_cast<long>(CERT_E_UNTRUSTEDROOT) &&
           result != static_cast<long>(CERT_E_CHAINING);
}

// One decision on one held file: the gates in their order, each asked once.
class Decision {
public:
    Decision(HANDLE file, const std::wstring& path, const authenticode::SignerPins& pins, std::int32_t announcedVersion,
             PackageNameRule nameRule, const FILETIME& now, SignatureFindings& findings)
        : handle_(file),
          file_(file),
          path_(path),
          pins_(pins),
          announced_(announcedVersion),
          nameRule_(nameRule),
          now_(now),
          findings_(findings) {}

    SignatureRefusal Decide() {
        using Gate = SignatureRefusal (Decision::*)();
        static constexpr Gate kGates[] = {
            &Decision::Table,       &Decision::Structure,       &Decision::CanonicalForm,       &Decision::KeyBounds,
            &Decision::ImageDigest, &Decision::Signatures,      &Decision::CarriedCertificates, &Decision::Disallowed,
            &Decision::PackageName, &Decision::PlatformVerdict,
        };
        for (Gate gate : kGates) {
            const SignatureRefusal refusal = (this->*gate)();
            findings_.verifications = verifier_.Spent();
            if (refusal != SignatureRefusal::kNone) return refusal;
        }
        return SignatureRefusal::kNone;
    }

private:
    // What one signature left for the later gates.
    struct Judged {
        std::optional<SignedMessage> message;
        TimeStamps stamps;
        std::vector<UniqueCertContext> path;  // the signer's way up to its pin
        SignatureRefusal refusal = SignatureRefusal::kNone;
    };

    static Judged Refused(Judged judged, SignatureRefusal refusal) {
        judged.refusal = refusal;
        return judged;
    }

    // 1. The certificate table: where it lies, then its bytes (read only when
    // they are few enough), then that it holds one signature and its padding.
    SignatureRefusal Table() {
        const auto headers =
            file_.Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(file_.FileSize(), kHeaderBytes)));
        if (!headers) return SignatureRefusal::kNotSigned;
        const auto location = authenticode::LocateTable(*headers);
        if (!location) return SignatureRefusal::kNotSigned;
        if (!authenticode::TablePlacedRight(*location, file_.FileSize())) return SignatureRefusal::kTableLayout;
        auto table = file_.Read(location->tableOffset, location->tableSize);
        if (!table) return SignatureRefusal::kNotSigned;
        table_ = std::move(*table);
        layout_ = authenticode::CheckTable(*location, file_.FileSize(), table_);
        if (!layout_) return SignatureRefusal::kTableLayout;
        // Only signed bytes decide from here: the image up to its table.
        file_.Limit(layout_->tableOffset);
        return SignatureRefusal::kNone;
    }

    // 2. What the SignedData holds besides the signed parts.
    SignatureRefusal Structure() {
        const auto primary = authenticode::signed_data::Parse(layout_->signature);
        if (!primary) return SignatureRefusal::kNotSigned;
        if (!authenticode::signed_data::HasOnlyKnownUnsignedAttributes(*primary))
            return SignatureRefusal::kUnknownAttribute;
        if (authenticode::signed_data::CarriesRevocationLists(*primary)) return SignatureRefusal::kRevocationLists;
        signatures_ = authenticode::signed_data::ListSignatures(*primary, layout_->signature);
        findings_.signatures = signatures_.size();
        for (const auto& signature : signatures_) {
            if (signature.parsed.signerCount != 1 ||
                signature.parsed.contentType != authenticode::signed_data::kSpcIndirectDataOid ||
                !authenticode::signed_data::ParseIndirectData(signature.parsed.content)) {
                return SignatureRefusal::kNotSigned;
            }
        }
        return SignatureRefusal::kNone;
    }

    // 3. The table is the DER of its strict model, byte for byte, and meets
    // the model's rules: nothing the check does not understand rides along.
    SignatureRefusal CanonicalForm() {
        const std::optional<std::string> refusal = authenticode::model::WhyNotCanonical(layout_->signature);
        if (!refusal) return SignatureRefusal::kNone;
        findings_.rule = *refusal;
        return SignatureRefusal::kNotCanonical;
    }

    // 4. Every key the table carries is within bounds before any is used.
    SignatureRefusal KeyBounds() {
        for (const auto& signature : signatures_) {
            auto message = DecodeSignedMessage(signature.encoded);
            if (!message) return SignatureRefusal::kNotSigned;
            if (!AllKeysWithinBounds(message->certificates.Get())) return SignatureRefusal::kWeakKey;
            for (const auto& attribute : signature.parsed.unsignedAttributes) {
                if (attribute.type != authenticode::signed_data::kRfc3161TimeStampOid) continue;
                for (authenticode::der::Bytes token : attribute.values) {
                    auto stamp = DecodeSignedMessage(token);
                    if (stamp && !AllKeysWithinBounds(stamp->certificates.Get())) return SignatureRefusal::kWeakKey;
                }
            }
        }
        return SignatureRefusal::kNone;
    }

    // 5. The file's image digest by every algorithm a signature names, in one
    // pass over the held file, compared with each signature's.
    SignatureRefusal ImageDigest() {
        std::map<std::string, UniqueCryptHash> running;
        for (const auto& signature : signatures_) {
            const std::string algorithm =
                authenticode::signed_data::ParseIndirectData(signature.parsed.content)->digestAlgorithm;
            if (running.count(algorithm)) continue;
            UniqueCryptHash hash = hasher_.Start(algorithm);
            if (!hash) return SignatureRefusal::kImageDigest;  // not SHA-2
            running.emplace(algorithm, std::move(hash));
        }
        std::vector<std::uint8_t> piece(kDigestPiece);
        for (const auto& [offset, length] : layout_->hashedRanges) {
            for (std::uint64_t done = 0; done < length;) {
                const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, piece.size()));
                const std::span<std::uint8_t> part(piece.data(), size);
                if (!file_.ReadAt(offset + done, part)) return SignatureRefusal::kImageDigest;
                for (const auto& [algorithm, hash] : running) {
                    if (!Hasher::Feed(hash, part)) return SignatureRefusal::kImageDigest;
                }
                done += size;
            }
        }
        std::map<std::string, std::optional<std::vector<BYTE>>> digests;
        for (const auto& [algorithm, hash] : running) digests.emplace(algorithm, Hasher::Finish(hash));
        for (const auto& signature : signatures_) {
            const auto indirect = authenticode::signed_data::ParseIndirectData(signature.parsed.content);
            if (!SameBytes(digests[indirect->digestAlgorithm], indirect->digest)) return SignatureRefusal::kImageDigest;
        }
        return SignatureRefusal::kNone;
    }

    // 6. Every signature passes by itself: one that fails refuses the package,
    // even when another passes.
    SignatureRefusal Signatures() {
        machine_ = Collection();
        root_ = SystemStore(L"ROOT");
        if (machine_) {
            if (root_) ::CertAddStoreToCollection(machine_.Get(), root_.Get(), 0, 0);
            UniqueCertStore ca = SystemStore(L"CA");
            if (ca) ::CertAddStoreToCollection(machine_.Get(), ca.Get(), 0, 0);  // the collection keeps a reference
        }
        for (std::size_t i = 0; i < signatures_.size(); ++i) {
            judged_.push_back(Judge(signatures_[i]));
            const SignatureRefusal refusal = judged_.back().refusal;
            if (verifier_.Exhausted()) return SignatureRefusal::kTooManyVerifications;
            if (refusal != SignatureRefusal::kNone) return refusal;
        }
        return SignatureRefusal::kNone;
    }

    Judged Judge(const authenticode::signed_data::ListedSignature& signature) {
        Judged judged;
        const authenticode::signed_data::SignedData& parsed = signature.parsed;
        // Authenticode's messageDigest covers the content's value, without its
        // tag and length. Its digest, and so what the signer's signature rests
        // on, is SHA-2 (the Hasher knows no other).
        judged.message = DecodeSignedMessage(signature.encoded);
        if (!judged.message || !judged.message->signer)
            return Refused(std::move(judged), SignatureRefusal::kSignerSignature);
        if (!verifier_.Spend(VerificationCost(judged.message->signer.Get()))) {
            return Refused(std::move(judged), SignatureRefusal::kTooManyVerifications);
        }
        if (!VerifySigner(*judged.message) || !parsed.messageDigest ||
            !SameBytes(hasher_.DigestOf(parsed.digestAlgorithm, parsed.content.value), *parsed.messageDigest)) {
            return Refused(std::move(judged), SignatureRefusal::kSignerSignature);
        }
        PCCERT_CONTEXT signer = judged.message->signer.Get();
        // A pinned key vouches for itself: the fields of the certificate that carries it are not its own.
        if (PinOf(signer, pins_) != PinKind::kKey && !AllowsLeafUsage(signer, kCodeSigning)) {
            return Refused(std::move(judged), SignatureRefusal::kSignerUsage);
        }
        // A legacy countersignature never gets here: the model holds none (gate 3).

        UniqueCertStore pool = Collection();
        if (!pool) return Refused(std::move(judged), SignatureRefusal::kNoPinnedCertificate);
        ::CertAddStoreToCollection(pool.Get(), judged.message->certificates.Get(), 0, 0);
        if (machine_) ::CertAddStoreToCollection(pool.Get(), machine_.Get(), 0, 0);

        judged.stamps = ReadTimeStamps(parsed, pool.Get(), pins_, hasher_, verifier_);
        if (judged.stamps.weakness != WalkEnd::kPinned)
            return Refused(std::move(judged), RefusalOf(judged.stamps.weakness));
        if (!judged.stamps.allValid) return Refused(std::move(judged), SignatureRefusal::kUnverifiedAttribute);
        if (&signature == &signatures_.front()) findings_.timeStamped = judged.stamps.time.has_value();

        WalkResult walk =
            WalkToPin(signer, pool.Get(), pins_, judged.stamps.time.value_or(now_), kCodeSigning, verifier_);
        if (&signature == &signatures_.front()) findings_.pinnedSha256 = walk.pinnedSha256;
        judged.path = std::move(walk.path);
        return Refused(std::move(judged), RefusalOf(walk.end));
    }

    // 7. Every certificate a signature or a time stamp carries lies on a
    // verified way up from the signer (past the pin too) or a stamp's
    // authority, and every certificate of those ways is vouched for.
    SignatureRefusal CarriedCertificates() {
        UniqueCertStore pool = Collection();
        if (!pool) return SignatureRefusal::kUnvouchedCertificate;
        if (machine_) ::CertAddStoreToCollection(pool.Get(), machine_.Get(), 0, 0);
        for (Judged& judged : judged_) {
            UniqueCertStore carried = Collection();
            if (!carried) return SignatureRefusal::kUnusedCertificate;
            ::CertAddStoreToCollection(carried.Get(), judged.message->certificates.Get(), 0, 0);
            ::CertAddStoreToCollection(pool.Get(), judged.message->certificates.Get(), 0, 0);
            for (const UniqueCertStore& token : judged.stamps.carried) {
                ::CertAddStoreToCollection(carried.Get(), token.Get(), 0, 0);
                ::CertAddStoreToCollection(pool.Get(), token.Get(), 0, 0);
            }
            std::vector<PCCERT_CONTEXT> from{judged.message->signer.Get()};
            for (const UniqueCertContext& on : judged.path) from.push_back(on.Get());
            for (const UniqueCertContext& authority : judged.stamps.authorities) from.push_back(authority.Get());
            const std::set<std::string> tied = TieUpward(from, carried.Get(), verifier_);
            if (verifier_.Exhausted()) return SignatureRefusal::kTooManyVerifications;
            if (!AllTied(carried.Get(), tied)) return SignatureRefusal::kUnusedCertificate;
            Collect(from);
            Collect(carried.Get());
        }
        if (!AllVouchedFor(decided_, pool.Get(), root_.Get(), pins_, verifier_)) {
            return verifier_.Exhausted() ? SignatureRefusal::kTooManyVerifications
                                         : SignatureRefusal::kUnvouchedCertificate;
        }
        return SignatureRefusal::kNone;
    }

    void Collect(const std::vector<PCCERT_CONTEXT>& certificates) {
        for (PCCERT_CONTEXT certificate : certificates) {
            held_.emplace_back(::CertDuplicateCertificateContext(certificate));
            decided_.push_back(held_.back().Get());
        }
    }
    void Collect(HCERTSTORE store) {
        PCCERT_CONTEXT certificate = nullptr;
        while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
            held_.emplace_back(::CertDuplicateCertificateContext(certificate));
            decided_.push_back(held_.back().Get());
        }
    }

    // 8. The machine's own refusals: a certificate its owner has disallowed.
    SignatureRefusal Disallowed() {
        const UniqueCertStore disallowed = SystemStore(L"Disallowed");
        return AnyIn(decided_, disallowed.Get()) ? SignatureRefusal::kDisallowed : SignatureRefusal::kNone;
    }

    // 9. An old (or any other) program the publisher signed must not pass
    // for this version's package. Only signed bytes decide: the image up to
    // its certificate table.
    SignatureRefusal PackageName() {
        using authenticode::PackageNameMatch;
        const PackageNameMatch match = authenticode::MatchPackageName(file_, announced_);
        if (match == PackageNameMatch::kOtherVersion) return SignatureRefusal::kOtherVersion;
        if (match == PackageNameMatch::kNoClaim && nameRule_ == PackageNameRule::kRequired) {
            return SignatureRefusal::kNotNamed;
        }
        return SignatureRefusal::kNone;
    }

    // 10. The platform's verdict, asked last: its chain engine has no budget of ours.
    SignatureRefusal PlatformVerdict() {
        findings_.trustResult = SystemVerdict(handle_, path_);
        return SystemVerdictRefuses(findings_.trustResult) ? SignatureRefusal::kSystemVerdict : SignatureRefusal::kNone;
    }

    HANDLE handle_;
    HeldFile file_;
    const std::wstring& path_;
    const authenticode::SignerPins& pins_;
    std::int32_t announced_;
    PackageNameRule nameRule_;
    FILETIME now_;
    SignatureFindings& findings_;

    std::vector<std::uint8_t> table_;
    std::optional<authenticode::ImageLayout> layout_;
    std::vector<authenticode::signed_data::ListedSignature> signatures_;
    LinkVerifier verifier_;
    Hasher hasher_;
    UniqueCertStore machine_;
    UniqueCertStore root_;
    std::vector<Judged> judged_;
    std::vector<UniqueCertContext> held_;
    std::vector<PCCERT_CONTEXT> decided_;  // every certificate carried or on a way of the decision
};

// The gate and the rule that refused, for the event log: a security
// reviewer or an administrator tells a tampered package from a wrong pin.
std::string RefusalRule(SignatureRefusal refusal) {
    switch (refusal) {
    case SignatureRefusal::kNone:
        return {};
    case SignatureRefusal::kCannotOpen:
        return "the package cannot be opened with read sharing only";
    case SignatureRefusal::kNotSigned:
        return "the package is no signed program file";
    case SignatureRefusal::kTableLayout:
        return "the certificate table holds more than one signature and its padding";
    case SignatureRefusal::kUnknownAttribute:
        return "the signature's structure: an unsigned attribute of a kind nobody reads, or a second signer";
    case SignatureRefusal::kRevocationLists:
        return "the signature's structure: it carries revocation lists";
    case SignatureRefusal::kNotCanonical:
        return "the certificate table is not in canonical form";
    case SignatureRefusal::kWeakKey:
        return "key bounds: a key is RSA outside 2048 to 8192 bits or EC other than P-256/384/521";
    case SignatureRefusal::kImageDigest:
        return "the image digest: the file is not the one signed";
    case SignatureRefusal::kSignerSignature:
        return "a signature: the signer's signature or messageDigest does not verify";
    case SignatureRefusal::kSignerUsage:
        return "a signature: the signer may not sign code";
    case SignatureRefusal::kUnverifiedAttribute:
        return "a signature: a time stamp or countersignature does not verify";
    case SignatureRefusal::kNotValidAtSigningTime:
        return "a signature: a certificate of its walk is not valid at the time judged";
    case SignatureRefusal::kIssuerNotCa:
        return "a signature: an issuer of its walk is not a CA";
    case SignatureRefusal::kIssuerUsage:
        return "a signature: an issuer of its walk may not issue for code signing";
    case SignatureRefusal::kNoPinnedCertificate:
        return "a signature: its walk reaches no pinned certificate";
    case SignatureRefusal::kWeakSignatureAlgorithm:
        return "a signature: a link of its walk is signed with less than SHA-256, or not by RSA or ECDSA";
    case SignatureRefusal::kTooManyVerifications:
        return "the decision ran out of its budget of signature verifications";
    case SignatureRefusal::kUnusedCertificate:
        return "the carried certificates: one serves no way up";
    case SignatureRefusal::kUnvouchedCertificate:
        return "the carried certificates: one is signed by no trusted key";
    case SignatureRefusal::kDisallowed:
        return "a certificate of the decision is in the machine's Disallowed store";
    case SignatureRefusal::kOtherVersion:
        return "the package name: the signed version resource names another version";
    case SignatureRefusal::kNotNamed:
        return "the package name: the signed version resource names no package for the announced version";
    case SignatureRefusal::kSystemVerdict:
        return "the platform's verdict (WinVerifyTrust) refuses";
    }
    return RefusalName(refusal);
}

SignatureFindings InspectHeld(HANDLE file, const std::wstring& path, const authenticode::SignerPins& pins,
                              std::int32_t announcedVersion, PackageNameRule nameRule,
                              std::chrono::system_clock::time_point now) {
    SignatureFindings findings;
    if (file != INVALID_HANDLE_VALUE) {
        findings.refusal = Decision(file, path, pins, announcedVersion, nameRule, ToFileTime(now), findings).Decide();
    }
    if (findings.rule.empty()) findings.rule = RefusalRule(findings.refusal);
    return findings;
}

}  // namespace

SignatureRefusal RefusalOf(WalkEnd end) noexcept {
    switch (end) {
    case WalkEnd::kPinned:
        return SignatureRefusal::kNone;
    case WalkEnd::kNotValidAtTime:
        return SignatureRefusal::kNotValidAtSigningTime;
    case WalkEnd::kIssuerNotCa:
        return SignatureRefusal::kIssuerNotCa;
    case WalkEnd::kIssuerUsage:
        return SignatureRefusal::kIssuerUsage;
    case WalkEnd::kWeakSignatureAlgorithm:
        return SignatureRefusal::kWeakSignatureAlgorithm;
    case WalkEnd::kWeakKey:
        return SignatureRefusal::kWeakKey;
    case WalkEnd::kTooManyVerifications:
        return SignatureRefusal::kTooManyVerifications;
    case WalkEnd::kNoPin:
        break;
    }
    return SignatureRefusal::kNoPinnedCertificate;
}

const char* RefusalName(SignatureRefusal refusal) noexcept {
    switch (refusal) {
    case SignatureRefusal::kNone:
        return "none";
    case SignatureRefusal::kCannotOpen:
        return "cannot open";
    case SignatureRefusal::kNotSigned:
        return "not signed";
    case SignatureRefusal::kImageDigest:
        return "image digest";
    case SignatureRefusal::kSignerSignature:
        return "signer signature";
    case SignatureRefusal::kSignerUsage:
        return "signer usage";
    case SignatureRefusal::kNotValidAtSigningTime:
        return "not valid at signing time";
    case SignatureRefusal::kIssuerNotCa:
        return "issuer not a CA";
    case SignatureRefusal::kIssuerUsage:
        return "issuer usage";
    case SignatureRefusal::kNoPinnedCertificate:
        return "no pinned certificate";
    case SignatureRefusal::kWeakSignatureAlgorithm:
        return "weak signature algorithm";
    case SignatureRefusal::kWeakKey:
        return "weak key";
    case SignatureRefusal::kTooManyVerifications:
        return "too many verifications";
    case SignatureRefusal::kUnusedCertificate:
        return "unused certificate";
    case SignatureRefusal::kSystemVerdict:
        return "system verdict";
    case SignatureRefusal::kTableLayout:
        return "certificate table layout";
    case SignatureRefusal::kUnknownAttribute:
        return "unknown unsigned attribute";
    case SignatureRefusal::kOtherVersion:
        return "names another version";
    case SignatureRefusal::kNotNamed:
        return "names no package";
    case SignatureRefusal::kRevocationLists:
        return "revocation lists";
    case SignatureRefusal::kUnverifiedAttribute:
        return "unverified unsigned attribute";
    case SignatureRefusal::kUnvouchedCertificate:
        return "certificate nobody vouches for";
    case SignatureRefusal::kDisallowed:
        return "disallowed certificate";
    case SignatureRefusal::kNotCanonical:
        return "not canonical";
    }
    return "?";
}

SignatureFindings InspectPackageSignature(const std::string& utf8Path, const authenticode::SignerPins& pins,
                                          std::int32_t announcedVersion, PackageNameRule nameRule,
                                          std::chrono::system_clock::time_point now) {
    const std::wstring path = Widen(utf8Path);
    UniqueFileHandle file = OpenWriteDenied(path);
    return InspectHeld(file.Get(), path, pins, announcedVersion, nameRule, now);
}

std::optional<VerifiedPackage> VerifiedPackage::Open(const std::string& utf8Path, const authenticode::SignerPins& pins,
                                                     std::int32_t announcedVersion, PackageNameRule nameRule,
                                                     std::string* refusedBy) {
    const std::wstring path = Widen(utf8Path);
    UniqueFileHandle file = OpenWriteDenied(path);
    const SignatureFindings findings =
        InspectHeld(file.Get(), path, pins, announcedVersion, nameRule, std::chrono::system_clock::now());
    if (!findings.Passes()) {
        if (refusedBy) *refusedBy = findings.rule;
        return std::nullopt;  // the handle closes here, so the caller can delete the rejected file
    }
    return VerifiedPackage(std::move(file));
}

}  // namespace dravenor::sys

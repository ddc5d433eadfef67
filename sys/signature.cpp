#include "sys/signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <cstdint>
#include <map>
#include <set>

#include "core/authenticode_image.h"
#include "core/nested_signatures.h"
#include "core/signed_data.h"
#include "core/version_resource.h"
#include "sys/certificate_walk.h"
#include "sys/signed_message.h"
#include "sys/time_stamp.h"
#include "sys/wide_text.h"

namespace dravenor::sys {
namespace {

// The signer of a package must be allowed to sign code.
constexpr char kCodeSigning[] = szOID_PKIX_KP_CODE_SIGNING;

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

// The file's bytes through our own, write-denying handle.
std::optional<std::vector<std::uint8_t>> ReadWhole(HANDLE file) {
    LARGE_INTEGER size{};
    LARGE_INTEGER start{};
    // Far above any pattern package; keeps the count in one ReadFile's DWORD range.
    if (!::GetFileSizeEx(file, &size) || size.QuadPart > (1LL << 31) ||
        !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
            read == 0) {
            return std::nullopt;
        }
        done += read;
    }
    return bytes;
}

// The certificates a walk may use besides the signature's own: the
// machine's stores (a pinned root need not ride along in every package).
UniqueCertStore MachineCertificates() {
    UniqueCertStore all(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!all) return all;
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        UniqueCertStore system(::CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0,
            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name));
        if (system) ::CertAddStoreToCollection(all.Get(), system.Get(), 0, 0);  // the collection keeps a reference
    }
    return all;
}

struct SignatureVerdict {
    SignatureRefusal refusal = SignatureRefusal::kNotSigned;
    bool timeStamped = false;
    std::string pinnedSha256;
    // Every certificate the signature and its time stamps carry lies on a
    // verified way up from its signer or a stamp's authority.
    bool carriedAllTied = true;
};

SignatureRefusal FromWalk(WalkEnd end) {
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

class SignatureJudge {
public:
    SignatureJudge(core::der::Bytes file, const core::authenticode::ImageLayout& layout, const core::SignerPins& pins,
                   const FILETIME& now, LinkVerifier& verifier)
        : file_(file), layout_(layout), pins_(pins), now_(now), verifier_(verifier), machine_(MachineCertificates()) {}

    SignatureVerdict Judge(const core::signed_data::SignedData& parsed, core::der::Bytes encoded) const {
        SignatureVerdict verdict;
        if (parsed.signerCount != 1 || parsed.contentType != core::signed_data::kSpcIndirectDataOid) return verdict;
        const auto indirect = core::signed_data::ParseIndirectData(parsed.content);
        if (!indirect) return verdict;

        verdict.refusal = SignatureRefusal::kImageDigest;
        if (!SameBytes(ImageDigest(indirect->digestAlgorithm), indirect->digest)) return verdict;

        // Authenticode's messageDigest covers the content's value, without its
        // tag and length. Its digest, and so what the signer's signature rests
        // on, is SHA-2 (the Hasher knows no other).
        verdict.refusal = SignatureRefusal::kTooManyVerifications;
        if (!verifier_.Spend()) return verdict;
        verdict.refusal = SignatureRefusal::kSignerSignature;
        bool signerVerified = false;
        const auto message = DecodeSignedMessage(encoded, signerVerified);
        if (!message || !signerVerified || !parsed.messageDigest ||
            !SameBytes(hasher_.DigestOf(parsed.digestAlgorithm, parsed.content.value), *parsed.messageDigest)) {
            return verdict;
        }
        PCCERT_CONTEXT signer = message->signer.Get();
        // A pinned key vouches for itself: the fields of the certificate that carries it are not its own.
        verdict.refusal = SignatureRefusal::kSignerUsage;
        if (PinOf(signer, pins_) != PinKind::kKey && !AllowsLeafUsage(signer, kCodeSigning)) return verdict;

        UniqueCertStore pool(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
        UniqueCertStore carried(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
        verdict.refusal = SignatureRefusal::kNoPinnedCertificate;
        if (!pool || !carried) return verdict;
        ::CertAddStoreToCollection(pool.Get(), message->certificates.Get(), 0, 0);
        if (machine_) ::CertAddStoreToCollection(pool.Get(), machine_.Get(), 0, 0);
        ::CertAddStoreToCollection(carried.Get(), message->certificates.Get(), 0, 0);

        const TimeStamps stamps = ReadTimeStamps(parsed, pool.Get(), pins_, hasher_, verifier_);
        verdict.timeStamped = stamps.time.has_value();
        if (stamps.weakness != WalkEnd::kPinned) {
            verdict.refusal =
                verifier_.Exhausted() ? SignatureRefusal::kTooManyVerifications : FromWalk(stamps.weakness);
            return verdict;
        }
        const WalkResult walk =
            WalkToPin(signer, pool.Get(), pins_, stamps.time.value_or(now_), kCodeSigning, verifier_);
        verdict.refusal = verifier_.Exhausted() ? SignatureRefusal::kTooManyVerifications : FromWalk(walk.end);
        verdict.pinnedSha256 = walk.pinnedSha256;

        // The certificates nothing vouches for are bytes of nobody's: each must
        // lie above the signer, its walk (past the pin too) or a stamp's authority.
        std::vector<PCCERT_CONTEXT> from{signer};
        for (const UniqueCertContext& on : walk.path) from.push_back(on.Get());
        for (const UniqueCertContext& authority : stamps.authorities) from.push_back(authority.Get());
        for (const UniqueCertStore& token : stamps.carried)
            ::CertAddStoreToCollection(carried.Get(), token.Get(), 0, 0);
        std::set<std::string> tied;
        TieUpward(from, carried.Get(), verifier_, tied);
        verdict.carriedAllTied = AllTied(carried.Get(), tied);
        if (verifier_.Exhausted()) verdict.refusal = SignatureRefusal::kTooManyVerifications;
        return verdict;
    }

private:
    // The file's image digest by one algorithm, computed once however many
    // signatures name it: a package of many nested signatures must not make
    // the check hash the whole file again for each.
    const std::optional<std::vector<BYTE>>& ImageDigest(const std::string& algorithmOid) const {
        auto known = imageDigests_.find(algorithmOid);
        if (known == imageDigests_.end()) {
            std::vector<core::der::Bytes> hashed;
            for (const auto& [offset, length] : layout_.hashedRanges) hashed.push_back(file_.subspan(offset, length));
            known = imageDigests_.emplace(algorithmOid, hasher_.Digest(algorithmOid, hashed)).first;
        }
        return known->second;
    }

    core::der::Bytes file_;
    const core::authenticode::ImageLayout& layout_;
    const core::SignerPins& pins_;
    FILETIME now_;
    LinkVerifier& verifier_;
    UniqueCertStore machine_;
    Hasher hasher_;
    mutable std::map<std::string, std::optional<std::vector<BYTE>>> imageDigests_;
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

void InspectOpenFile(HANDLE file, const std::wstring& path, const core::SignerPins& pins, std::int32_t announcedVersion,
                     const FILETIME& now, SignatureFindings& findings) {
    findings.refusal = SignatureRefusal::kNotSigned;
    const auto bytes = ReadWhole(file);
    if (!bytes) return;
    const auto layout = core::authenticode::FindSignature(*bytes);
    if (!layout) {
        if (core::authenticode::HasCertificateTable(*bytes)) findings.refusal = SignatureRefusal::kTableLayout;
        findings.trustResult = SystemVerdict(file, path);
        return;
    }
    const auto primary = core::signed_data::Parse(layout->signature);
    if (!primary) {
        findings.trustResult = SystemVerdict(file, path);
        return;
    }
    // Unsigned attributes are bytes nobody vouches for: only those Windows
    // writes, on the primary signature and on each nested one.
    if (!core::signed_data::HasOnlyKnownUnsignedAttributes(*primary)) {
        findings.refusal = SignatureRefusal::kUnknownAttribute;
        return;
    }

    // Every signature is held to the carried-certificate rule, and all of
    // them share one budget.
    const std::vector<core::signed_data::ListedSignature> signatures =
        core::signed_data::ListSignatures(*primary, layout->signature);
    findings.signatures = signatures.size();

    LinkVerifier verifier;
    const SignatureJudge judge(*bytes, *layout, pins, now, verifier);
    core::signed_data::StandingVerdict standing;
    SignatureVerdict stands;
    bool allTied = true;
    for (std::size_t i = 0; i < signatures.size() && !verifier.Exhausted(); ++i) {
        SignatureVerdict verdict = judge.Judge(signatures[i].parsed, signatures[i].encoded);
        allTied = allTied && verdict.carriedAllTied;
        if (standing.Offer(i, verdict.refusal == SignatureRefusal::kNone)) stands = std::move(verdict);
    }
    findings.passingSignature = standing.Passing();
    findings.verifications = verifier.Spent();
    findings.refusal = stands.refusal;
    findings.timeStamped = stands.timeStamped;
    findings.pinnedSha256 = stands.pinnedSha256;
    if (verifier.Exhausted()) {
        // The platform's chain engine has no budget of ours: it is not asked.
        findings.refusal = SignatureRefusal::kTooManyVerifications;
        findings.passingSignature = -1;
        return;
    }
    findings.trustResult = SystemVerdict(file, path);
    if (findings.Passes() && !allTied) {
        findings.refusal = SignatureRefusal::kUnusedCertificate;
        findings.passingSignature = -1;
    }
    // An old package the publisher signed must not pass for a newer one. Only
    // signed bytes decide: the image up to its certificate table.
    const core::der::Bytes signedImage = core::der::Bytes(*bytes).first(layout->tableOffset);
    if (findings.Passes() && core::authenticode::MatchPackageName(signedImage, announcedVersion) ==
                                 core::authenticode::PackageNameMatch::kOtherVersion) {
        findings.refusal = SignatureRefusal::kOtherVersion;
        findings.passingSignature = -1;
    }
    if (findings.Passes() && SystemVerdictRefuses(findings.trustResult)) {
        findings.refusal = SignatureRefusal::kSystemVerdict;
        findings.passingSignature = -1;
    }
}

SignatureFindings InspectHeld(HANDLE file, const std::wstring& path, const core::SignerPins& pins,
                              std::int32_t announcedVersion, std::chrono::system_clock::time_point now) {
    SignatureFindings findings;
    if (file == INVALID_HANDLE_VALUE) return findings;
    InspectOpenFile(file, path, pins, announcedVersion, ToFileTime(now), findings);
    return findings;
}

}  // namespace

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
    }
    return "?";
}

SignatureFindings InspectPackageSignature(const std::string& utf8Path, const core::SignerPins& pins,
                                          std::int32_t announcedVersion, std::chrono::system_clock::time_point now) {
    const std::wstring path = Widen(utf8Path);
    UniqueFileHandle file = OpenWriteDenied(path);
    return InspectHeld(file.Get(), path, pins, announcedVersion, now);
}

std::optional<VerifiedPackage> VerifiedPackage::Open(const std::string& utf8Path, const core::SignerPins& pins,
                                                     std::int32_t announcedVersion) {
    const std::wstring path = Widen(utf8Path);
    UniqueFileHandle file = OpenWriteDenied(path);
    if (!InspectHeld(file.Get(), path, pins, announcedVersion, std::chrono::system_clock::now()).Passes()) {
        return std::nullopt;  // the handle closes here, so the caller can delete the rejected file
    }
    return VerifiedPackage(std::move(file));
}

}  // namespace dravenor::sys

#include "signature_check/version_file_signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "authenticode/canonical_table.h"
#include "authenticode/detached_signature.h"
#include "signature_check/certificate_strength.h"
#include "signature_check/certificate_vouching.h"
#include "signature_check/certificate_walk.h"
#include "signature_check/signed_message.h"
#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The version file's signer is the publisher's code-signing certificate:
// one key vouches for what runs and for what announces it.
constexpr char kCodeSigning[] = szOID_PKIX_KP_CODE_SIGNING;

FILETIME ToFileTime(std::chrono::system_clock::time_point time) {
    // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
    const auto sinceUnix = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    const std::uint64_t ticks = static_cast<std::uint64_t>(sinceUnix * 10 + 116444736000000000LL);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The whole file, when it is at most `limit` bytes and reads in full.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& utf8Path, std::size_t limit) {
    const UniqueFileHandle file(::CreateFileW(Widen(utf8Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return std::nullopt;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 || std::uint64_t(size.QuadPart) > limit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
            read == 0) {
            return std::nullopt;
        }
        done += read;
    }
    return bytes;
}

SignatureRefusal Decide(authenticode::der::Bytes content, authenticode::der::Bytes signature,
                        const authenticode::SignerPins& pins, const FILETIME& now, LinkVerifier& verifier,
                        std::string& rule) {
    // Before any cryptography: the file is the canonical encoding of the
    // model, so every byte of it is signed or fixed by the allow-lists.
    if (std::optional<std::string> refusal = authenticode::model::WhyDetachedNotCanonical(signature)) {
        rule = std::move(*refusal);
        return SignatureRefusal::kNotCanonical;
    }
    const std::optional<authenticode::DetachedSignature> shape = authenticode::ParseDetachedSignature(signature);
    if (!shape) return SignatureRefusal::kNotSigned;
    const std::optional<SignedMessage> message = DecodeSignedMessage(signature, content);
    if (!message) return SignatureRefusal::kNotSigned;
    if (!AllKeysWithinBounds(message->certificates.Get())) return SignatureRefusal::kWeakKey;
    if (!message->signer) return SignatureRefusal::kSignerSignature;

    PCCERT_CONTEXT signer = message->signer.Get();
    if (!verifier.Spend(VerificationCost(signer))) return SignatureRefusal::kTooManyVerifications;
    const Hasher hasher;
    if (!VerifySigner(*message) || !SameBytes(hasher.DigestOf(shape->digestAlgorithm, content), shape->messageDigest)) {
        return SignatureRefusal::kSignerSignature;
    }
    // A pinned key vouches for itself: the fields of the certificate that carries it are not its own.
    if (PinOf(signer, pins) != PinKind::kKey && !AllowsLeafUsage(signer, kCodeSigning)) {
        return SignatureRefusal::kSignerUsage;
    }

    // The certificates a walk may use besides the signature's own: the
    // machine's stores, where a pinned root may sit instead of riding along.
    const UniqueCertStore root = SystemStore(L"ROOT");
    const UniqueCertStore ca = SystemStore(L"CA");
    const UniqueCertStore pool = Collection();
    if (!pool) return SignatureRefusal::kNoPinnedCertificate;
    ::CertAddStoreToCollection(pool.Get(), message->certificates.Get(), 0, 0);
    if (root) ::CertAddStoreToCollection(pool.Get(), root.Get(), 0, 0);
    if (ca) ::CertAddStoreToCollection(pool.Get(), ca.Get(), 0, 0);
    const WalkResult walk = WalkToPin(signer, pool.Get(), pins, now, kCodeSigning, verifier);
    if (walk.end != WalkEnd::kPinned) return RefusalOf(walk.end);

    // Every carried certificate serves the way up, and every certificate of
    // the decision is vouched for: nothing rides along that nobody signed.
    std::vector<PCCERT_CONTEXT> decided{signer};
    for (const UniqueCertContext& on : walk.path) decided.push_back(on.Get());
    const std::set<std::string> tied = TieUpward(decided, message->certificates.Get(), verifier);
    if (verifier.Exhausted()) return SignatureRefusal::kTooManyVerifications;
    if (!AllTied(message->certificates.Get(), tied)) return SignatureRefusal::kUnusedCertificate;
    std::vector<UniqueCertContext> carried;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(message->certificates.Get(), certificate)) != nullptr) {
        carried.emplace_back(::CertDuplicateCertificateContext(certificate));
        decided.push_back(carried.back().Get());
    }
    if (!AllVouchedFor(decided, pool.Get(), root.Get(), pins, verifier)) {
        return verifier.Exhausted() ? SignatureRefusal::kTooManyVerifications : SignatureRefusal::kUnvouchedCertificate;
    }
    const UniqueCertStore disallowed = SystemStore(L"Disallowed");
    return AnyIn(decided, disallowed.Get()) ? SignatureRefusal::kDisallowed : SignatureRefusal::kNone;
}

}  // namespace

VersionFileFindings CheckVersionFileSignature(const std::string& utf8VersionFile, const std::string& utf8Signature,
                                              const authenticode::SignerPins& pins,
                                              std::chrono::system_clock::time_point now) {
    VersionFileFindings findings;
    const auto content = ReadSmallFile(utf8VersionFile, kMaxVersionFileSignatureBytes);
    const auto signature = ReadSmallFile(utf8Signature, kMaxVersionFileSignatureBytes);
    if (!content || !signature) return findings;
    const std::optional<std::vector<BYTE>> sha256 = Hasher().DigestOf(szOID_NIST_sha256, *content);
    if (!sha256) return findings;
    findings.sha256.assign(sha256->begin(), sha256->end());
    LinkVerifier verifier;
    findings.refusal = Decide(*content, *signature, pins, ToFileTime(now), verifier, findings.rule);
    if (findings.rule.empty() && !findings.Passes()) findings.rule = RefusalName(findings.refusal);
    findings.verifications = verifier.Spent();
    return findings;
}

}  // namespace dravenor::sys

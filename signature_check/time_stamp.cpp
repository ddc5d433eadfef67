#include "signature_check/time_stamp.h"

#include "signature_check/certificate_strength.h"

namespace dravenor::sys {
namespace {

std::optional<FILETIME> ToFileTime(const authenticode::der::UtcTime& time) {
    SYSTEMTIME system{};
    system.wYear = static_cast<WORD>(time.year);
    system.wMonth = static_cast<WORD>(time.month);
    system.wDay = static_cast<WORD>(time.day);
    system.wHour = static_cast<WORD>(time.hour);
    system.wMinute = static_cast<WORD>(time.minute);
    system.wSecond = static_cast<WORD>(time.second);
    system.wMilliseconds = static_cast<WORD>(time.millisecond);
    FILETIME file{};
    if (!::SystemTimeToFileTime(&system, &file)) return std::nullopt;
    return file;
}

// The machine's own trust in a time-stamping authority: public authorities
// chain to the roots every Windows trusts, and no pin names them.
bool MachineTrusts(PCCERT_CONTEXT authority, HCERTSTORE extra, const FILETIME& at) {
    char timeStamping[] = szOID_PKIX_KP_TIMESTAMP_SIGNING;
    LPSTR usages[] = {timeStamping};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    FILETIME time = at;
    UniqueChainContext chain;
    // Never wait on the network: the update may run behind a portal or
    // offline, and an issuer-download address (AIA) is the signer's to choose.
    if (!::CertGetCertificateChain(
            nullptr, authority, &time, extra, &parameters,
            CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
            nullptr, chain.Put())) {
        return false;
    }
    if (chain.Get()->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR || chain.Get()->cChain == 0) return false;
    // The platform's chain policy accepts weaker links than ours: every key,
    // and every link below the root's own signature, must be strong.
    const CERT_SIMPLE_CHAIN* simple = chain.Get()->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
        if (!HasStrongKey(element) || (i + 1 < simple->cElement && !SignedStrongly(element))) return false;
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.Get(), &policy, &status) &&
           status.dwError == 0;
}

// One token: its time when it is valid. Whatever its verdict, a token that
// decodes leaves its carried certificates and its authority's way up in `stamps`.
std::optional<FILETIME> CheckToken(authenticode::der::Bytes token,
                                   const authenticode::signed_data::SignedData& signature, HCERTSTORE pool,
                                   const authenticode::SignerPins& pins, const Hasher& hasher, LinkVerifier& verifier,
                                   TimeStamps& stamps) {
    const auto parsed = authenticode::signed_data::Parse(token);
    if (!parsed) return std::nullopt;
    auto message = DecodeSignedMessage(token);
    if (!message) return std::nullopt;
    const bool verified =
        message->signer && verifier.Spend(VerificationCost(message->signer.Get())) && VerifySigner(*message);
    stamps.carried.push_back(std::move(message->certificates));
    const HCERTSTORE carried = stamps.carried.back().Get();
    if (!message->signer) return std::nullopt;
    stamps.authorities.emplace_back(::CertDuplicateCertificateContext(message->signer.Get()));

    if (parsed->signerCount != 1 || parsed->contentType != authenticode::signed_data::kTstInfoOid ||
        parsed->content.tag != authenticode::der::kOctetString || !parsed->messageDigest) {
        return std::nullopt;
    }
    const authenticode::der::Bytes tstInfo = parsed->content.value;
    const auto info = authenticode::signed_data::ParseTimeStampInfo(tstInfo);
    if (!info || !SameBytes(hasher.DigestOf(info->imprintAlgorithm, signature.encryptedDigest), info->imprint) ||
        !SameBytes(hasher.DigestOf(parsed->digestAlgorithm, tstInfo), *parsed->messageDigest)) {
        return std::nullopt;
    }
    const auto time = ToFileTime(info->time);
    if (!time || !verified || !AllowsLeafUsage(message->signer.Get(), szOID_PKIX_KP_TIMESTAMP_SIGNING)) {
        return std::nullopt;
    }
    UniqueCertStore all(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!all) return std::nullopt;
    ::CertAddStoreToCollection(all.Get(), carried, 0, 0);
    ::CertAddStoreToCollection(all.Get(), pool, 0, 0);
    WalkResult walk =
        WalkToPin(message->signer.Get(), all.Get(), pins, *time, szOID_PKIX_KP_TIMESTAMP_SIGNING, verifier);
    for (UniqueCertContext& on : walk.path) stamps.authorities.push_back(std::move(on));
    if (walk.end == WalkEnd::kPinned) return time;
    if ((walk.end == WalkEnd::kWeakSignatureAlgorithm || walk.end == WalkEnd::kWeakKey) &&
        stamps.weakness == WalkEnd::kPinned) {
        stamps.weakness = walk.end;
        return std::nullopt;
    }
    // The platform's chain engine is asked only while the budget lasts: it
    // has no budget of ours.
    if (verifier.Exhausted() || !MachineTrusts(message->signer.Get(), carried, *time)) return std::nullopt;
    return time;
}

}  // namespace

TimeStamps ReadTimeStamps(const authenticode::signed_data::SignedData& signature, HCERTSTORE pool,
                          const authenticode::SignerPins& pins, const Hasher& hasher, LinkVerifier& verifier) {
    TimeStamps stamps;
    for (const authenticode::signed_data::Attribute& attribute : signature.unsignedAttributes) {
        if (attribute.type != authenticode::signed_data::kRfc3161TimeStampOid) continue;
        for (authenticode::der::Bytes token : attribute.values) {
            const auto time = CheckToken(token, signature, pool, pins, hasher, verifier, stamps);
            if (!time) stamps.allValid = false;
            if (time && !stamps.time) stamps.time = time;
        }
    }
    return stamps;
}

}  // namespace dravenor::sys

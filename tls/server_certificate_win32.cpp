#include "tls/server_certificate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "authenticode/certificate_strength.h"
#include "core/exception.h"
#include "core/messages.h"
#include "sys/certificate_hash.h"
#include "sys/crypto_handles.h"
#include "sys/wide_text.h"
#include "tls/server_name.h"

namespace dravenor::net {
namespace {

using sys::Hex32;

[[noreturn]] void Refuse(const std::string& message) { throw core::NetworkError(message); }

// Whether the certificate itself (not one of the same name) is in a ROOT store.
bool InRootStore(PCCERT_CONTEXT root) {
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        const sys::UniqueCertStore store = sys::SystemStore(L"ROOT", location);
        if (!store) continue;
        const sys::UniqueCertContext found(
            ::CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr));
        if (found) return true;
    }
    return false;
}

void CheckTrust(PCCERT_CHAIN_CONTEXT chain) {
    // Revocation is not asked for, so the chain's word on it means nothing.
    const DWORD errors = chain->TrustStatus.dwErrorStatus &
                         ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        Refuse(core::messages::kTlsCertificateUntrusted);
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) Refuse(core::messages::kTlsCertificateExpired);
    if (errors != 0) Refuse(core::messages::kTlsCertificateInvalidPrefix + Hex32(errors));
    if (chain->cChain == 0) Refuse(core::messages::kTlsCertificateUntrusted);
    const CERT_SIMPLE_CHAIN* const last = chain->rgpChain[chain->cChain - 1];
    if (last->cElement == 0) Refuse(core::messages::kTlsCertificateUntrusted);
    const CERT_CHAIN_ELEMENT* const root = last->rgpElement[last->cElement - 1];
    if (!(root->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) || !InRootStore(root->pCertContext)) {
        Refuse(core::messages::kTlsCertificateUntrusted);
    }
}

authenticode::der::Bytes Encoded(PCCERT_CONTEXT certificate) {
    return authenticode::der::Bytes(certificate->pbCertEncoded, certificate->cbCertEncoded);
}

// The platform's policy accepts MD5, SHA-1 and 1024-bit RSA under Wine: every
// key of the chain, and every link below the root's own signature, meets the
// floor the package's certificates meet.
void CheckStrength(PCCERT_CHAIN_CONTEXT chain) {
    for (DWORD c = 0; c < chain->cChain; ++c) {
        const CERT_SIMPLE_CHAIN* const simple = chain->rgpChain[c];
        for (DWORD e = 0; e < simple->cElement; ++e) {
            const authenticode::der::Bytes certificate = Encoded(simple->rgpElement[e]->pCertContext);
            if (authenticode::CertificateKeyCost(certificate) == 0) Refuse(core::messages::kTlsCertificateWeakKey);
            const bool root = c + 1 == chain->cChain && e + 1 == simple->cElement;
            if (!root && !authenticode::CertificateSignedStrongly(certificate)) {
                Refuse(core::messages::kTlsCertificateWeakSignature);
            }
        }
    }
}

// Whether the leaf's subjectAltName holds an IP address entry of exactly
// these bytes (its DNS names and its common name never name an address).
bool NamesAddress(PCCERT_CONTEXT leaf, const std::array<std::uint8_t, 4>& address) {
    const CERT_INFO* const info = leaf->pCertInfo;
    const CERT_EXTENSION* const extension =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
                std::equal(address.begin(), address.end(), entry.IPAddress.pbData);
    }
    ::LocalFree(names);
    return found;
}

// A DNS name is the platform's SSL policy's to match. An address is ours: the
// policy ignores IP entries under Wine and lets a DNS wildcard such as
// "*.0.0.1" match one; it then judges the rest with no name.
void CheckName(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT leaf, const std::string& host) {
    const ServerHost server = ClassifyServerHost(host);
    if (server.kind == HostKind::kNumericNotDotted) Refuse(core::messages::kTlsCertificateWrongNamePrefix + host);
    if (server.kind == HostKind::kIpv4Address && !NamesAddress(leaf, server.address)) {
        Refuse(core::messages::kTlsCertificateWrongNamePrefix + host);
    }
    std::wstring name = server.kind == HostKind::kDnsName ? sys::Widen(host) : std::wstring();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.empty() ? nullptr : name.data();
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
        Refuse(core::messages::kTlsCertificateInvalidPrefix + Hex32(::GetLastError()));
    }
    switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
        return;
    case CERT_E_CN_NO_MATCH:
        Refuse(core::messages::kTlsCertificateWrongNamePrefix + host);
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        Refuse(core::messages::kTlsCertificateUntrusted);
    case CERT_E_EXPIRED:
        Refuse(core::messages::kTlsCertificateExpired);
    default:
        Refuse(core::messages::kTlsCertificateInvalidPrefix + Hex32(status.dwError));
    }
}

void CheckPins(PCCERT_CHAIN_CONTEXT chain, const std::vector<std::string>& pins) {
    if (pins.empty()) return;
    for (DWORD c = 0; c < chain->cChain; ++c) {
        const CERT_SIMPLE_CHAIN* const simple = chain->rgpChain[c];
        for (DWORD e = 0; e < simple->cElement; ++e) {
            const std::string key = sys::KeySha256(simple->rgpElement[e]->pCertContext);
            if (std::find(pins.begin(), pins.end(), key) != pins.end()) return;
        }
    }
    Refuse(core::messages::kTlsCertificateNotPinned);
}

}  // namespace

void CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& host, const TlsPolicy& policy) {
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    // From what the server sent and the local stores only: an issuer-download
    // address (AIA) in a certificate is the server's to choose, and a fetch
    // there would wait on the engine's terms, not the pass's (Wine's has no
    // limit at all). A server sends its intermediates.
    constexpr DWORD kOffline =
        CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, kOffline, nullptr,
                                   &built)) {
        Refuse(core::messages::kTlsCertificateInvalidPrefix + Hex32(::GetLastError()));
    }
    const sys::UniqueChainContext chain(built);
    // The floor first: the engine's own verdict on a link it cannot verify
    // (a curve it lacks) says less than the floor does.
    CheckStrength(chain.Get());
    CheckTrust(chain.Get());
    CheckName(chain.Get(), certificate, host);
    CheckPins(chain.Get(), policy.publicKeyPins);
}

}  // namespace dravenor::net

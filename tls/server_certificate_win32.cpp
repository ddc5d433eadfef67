#include "tls/server_certificate.h"

#include <algorithm>
#include <vector>

#include "core/exception.h"
#include "core/messages.h"
#include "sys/certificate_hash.h"
#include "sys/crypto_handles.h"
#include "sys/wide_text.h"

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

void CheckName(PCCERT_CHAIN_CONTEXT chain, const std::string& host) {
    std::wstring name = sys::Widen(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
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
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &built)) {
        Refuse(core::messages::kTlsCertificateInvalidPrefix + Hex32(::GetLastError()));
    }
    const sys::UniqueChainContext chain(built);
    CheckTrust(chain.Get());
    CheckName(chain.Get(), host);
    CheckPins(chain.Get(), policy.publicKeyPins);
}

}  // namespace dravenor::net

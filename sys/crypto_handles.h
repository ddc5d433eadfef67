#pragma once
// Owners for the CryptoAPI handles of the signature check, one line per kind.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/unique_resource.h"

namespace dravenor::sys {

inline void CloseCertStore(HCERTSTORE store) noexcept { ::CertCloseStore(store, 0); }
inline void ReleaseCryptProvider(HCRYPTPROV provider) noexcept { ::CryptReleaseContext(provider, 0); }

using UniqueCertStore = dravenor::core::UniqueResource<HCERTSTORE, &CloseCertStore>;
using UniqueCertContext = dravenor::core::UniqueResource<PCCERT_CONTEXT, &::CertFreeCertificateContext>;
using UniqueChainContext = dravenor::core::UniqueResource<PCCERT_CHAIN_CONTEXT, &::CertFreeCertificateChain>;
using UniqueCryptMsg = dravenor::core::UniqueResource<HCRYPTMSG, &::CryptMsgClose>;
using UniqueCryptProvider = dravenor::core::UniqueResource<HCRYPTPROV, &ReleaseCryptProvider>;
using UniqueCryptHash = dravenor::core::UniqueResource<HCRYPTHASH, &::CryptDestroyHash>;

// The certificates a walk may use besides a signature's own: the machine's
// stores, read only (a pinned root need not ride along in every signature).
inline UniqueCertStore SystemStore(const wchar_t* name) noexcept {
    return UniqueCertStore(::CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name));
}
// An empty collection, for a walk's pool of stores.
inline UniqueCertStore Collection() noexcept {
    return UniqueCertStore(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
}

}  // namespace dravenor::sys

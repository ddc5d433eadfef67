#pragma once
// Owners for the CryptoAPI handles, one line per kind, and the stores every
// certificate check opens: the package and version-file signatures and the
// TLS server check alike.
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

// A system store ("ROOT", "CA", "Disallowed") of the user's view or of the
// machine's (`location`), read only and only when it exists: the
// certificates a walk may use besides a signature's own (a pinned root need
// not ride along in every signature), or the roots a chain must end at.
inline UniqueCertStore SystemStore(const wchar_t* name, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER) noexcept {
    return UniqueCertStore(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                           location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name));
}
// An empty collection, for a walk's pool of stores.
inline UniqueCertStore Collection() noexcept {
    return UniqueCertStore(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
}

}  // namespace dravenor::sys

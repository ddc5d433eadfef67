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

}  // namespace dravenor::sys

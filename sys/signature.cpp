#include "sys/signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <cstddef>
#include <cstdint>

#include "core/exception.h"
#include "sys/wide_text.h"

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct CertStoreTraits {
    using Type = HCERTSTORE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CertCloseStore(h, 0); }
};
struct CertContextTraits {
    using Type = PCCERT_CONTEXT;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CertFreeCertificateContext(h); }
};
struct ChainEngineTraits {
    using Type = HCERTCHAINENGINE;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CertFreeCertificateChainEngine(h); }
};
struct ChainContextTraits {
    using Type = PCCERT_CHAIN_CONTEXT;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { ::CertFreeCertificateChain(h); }
};
using UniqueCertStore = UniqueResource<CertStoreTraits>;
using UniqueCertContext = UniqueResource<CertContextTraits>;
using UniqueChainEngine = UniqueResource<ChainEngineTraits>;
using UniqueChainContext = UniqueResource<ChainContextTraits>;

std::string Hex(const BYTE* data, DWORD size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (DWORD i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

std::string Sha256Hex(const BYTE* data, DWORD size) {
    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    if (!::CryptHashCertificate2(L"SHA256", 0, nullptr, data, size, hash, &hashSize) || hashSize != sizeof hash) {
        return {};
    }
    return Hex(hash, hashSize);
}

std::string CertificateSha256(PCCERT_CONTEXT cert) { return Sha256Hex(cert->pbCertEncoded, cert->cbCertEncoded); }

std::string PublicKeySha256(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!::CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo, nullptr,
                             &size)) {
        return {};
    }
    std::vector<BYTE> encoded(size);
    if (!::CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo,
                             encoded.data(), &size)) {
        return {};
    }
    return Sha256Hex(encoded.data(), size);
}

bool IsPinned(PCCERT_CONTEXT cert, const std::vector<std::string>& pins) {
    const std::string certHash = CertificateSha256(cert);
    const std::string keyHash = PublicKeySha256(cert);
    for (const std::string& pin : pins) {
        if ((!certHash.empty() && pin == certHash) || (!keyHash.empty() && pin == keyHash)) return true;
    }
    return false;
}

// Copies the pinned certificates found in `source` into `anchors`.
void AddPinnedCertificates(HCERTSTORE source, HCERTSTORE anchors, const std::vector<std::string>& pins) {
    if (!source) return;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(source, cert)) != nullptr) {
        if (IsPinned(cert, pins)) ::CertAddCertificateContextToStore(anchors, cert, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
}

UniqueCertStore OpenSystemStore(const wchar_t* name) {
    return UniqueCertStore(::CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name));
}

// Every certificate the signature carries, plus the stores the trust provider gathered.
UniqueCertStore SignatureCertificates(const CRYPT_PROVIDER_DATA& provider) {
    UniqueCertStore all(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!all) return all;
    for (DWORD i = 0; i < provider.chStores; ++i) {
        if (provider.pahStores[i]) ::CertAddStoreToCollection(all.Get(), provider.pahStores[i], 0, 0);
    }
    UniqueCertStore message(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, provider.hMsg));
    if (message) ::CertAddStoreToCollection(all.Get(), message.Get(), 0, 0);  // the collection keeps its own reference
    return all;
}

// The certificate of the message's first signer (the one Authenticode verifies).
UniqueCertContext SignerCertificate(HCRYPTMSG message, HCERTSTORE certificates) {
    DWORD size = 0;
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0) return {};
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size)) return {};
    auto* signerId = reinterpret_cast<PCERT_INFO>(buffer.data());
    return UniqueCertContext(::CertGetSubjectCertificateFromStore(certificates, kEncoding, signerId));
}

// Step 2: the signer's chain, built by an engine that trusts only the pinned
// anchors, must be free of errors, valid for code signing, and end at a
// pinned certificate. The anchors' bytes come from the signature itself or the
// machine's certificate stores; only their hashes decide.
void CheckChainEndsAtPin(const CRYPT_PROVIDER_DATA& provider, const std::vector<std::string>& pins,
                         SignatureFindings& findings) {
    if (!provider.hMsg || pins.empty()) return;
    UniqueCertStore certificates = SignatureCertificates(provider);
    if (!certificates) return;
    UniqueCertContext signer = SignerCertificate(provider.hMsg, certificates.Get());
    if (!signer) return;
    findings.signerFound = true;

    UniqueCertStore anchors(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!anchors) return;
    AddPinnedCertificates(certificates.Get(), anchors.Get(), pins);
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        UniqueCertStore system = OpenSystemStore(name);
        AddPinnedCertificates(system.Get(), anchors.Get(), pins);
    }
    if (!UniqueCertContext(::CertEnumCertificatesInStore(anchors.Get(), nullptr))) return;  // no pinned anchor

    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size of the form that ends after the exclusive stores (Windows 7's):
    // the oldest form that has hExclusiveRoot, and the one Wine accepts; the
    // later form with dwExclusiveFlags is refused there.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
    config.hExclusiveRoot = anchors.Get();
    config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    UniqueChainEngine engine;
    if (!::CertCreateCertificateChainEngine(&config, engine.Put())) return;

    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {codeSigning};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    UniqueChainContext chain;
    if (!::CertGetCertificateChain(engine.Get(), signer.Get(), nullptr, certificates.Get(), &parameters,
                                   CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                                   nullptr, chain.Put())) {
        return;
    }
    const CERT_CHAIN_CONTEXT& built = *chain.Get();
    if (built.cChain == 0 || built.rgpChain[0]->cElement == 0) return;
    const CERT_SIMPLE_CHAIN& simple = *built.rgpChain[0];
    PCCERT_CONTEXT root = simple.rgpElement[simple.cElement - 1]->pCertContext;
    findings.anchorSha256 = CertificateSha256(root);
    if (built.TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) return;

    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.Get(), &policy, &status) ||
        status.dwError != 0) {
        return;
    }
    // The engine's root must itself be pinned: this does not rest on the
    // engine honouring hExclusiveRoot.
    findings.chainEndsAtPin = IsPinned(root, pins);
}

// Step 1 and, with its state still open, step 2. The state is always closed.
void InspectOpenFile(HANDLE file, const std::wstring& path, const std::vector<std::string>& pins,
                     SignatureFindings& findings) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;  // verify through our own, write-denying handle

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
    findings.trustResult = ::WinVerifyTrust(noWindow, &action, &trust);
    // Step 2 runs whatever step 1 said, so that its own verdict can be seen;
    // a package passes only when both pass.
    if (trust.hWVTStateData) {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(trust.hWVTStateData);
        if (provider) CheckChainEndsAtPin(*provider, pins, findings);
    }
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(noWindow, &action, &trust);
}

UniqueFileHandle OpenWriteDenied(const std::wstring& path) {
    // Read sharing only: no writer, no rename or delete while we hold it.
    return UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

SignatureFindings InspectPackageSignature(const std::string& utf8Path, const std::vector<std::string>& pins) {
    SignatureFindings findings;
    const std::wstring path = Widen(utf8Path);
    UniqueFileHandle file = OpenWriteDenied(path);
    if (!file) return findings;
    findings.opened = true;
    InspectOpenFile(file.Get(), path, pins, findings);
    return findings;
}

VerifiedPackage VerifiedPackage::Open(const std::string& utf8Path, const std::vector<std::string>& pins) {
    const std::wstring path = Widen(utf8Path);
    UniqueFileHandle file = OpenWriteDenied(path);
    SignatureFindings findings;
    if (file) {
        findings.opened = true;
        InspectOpenFile(file.Get(), path, pins, findings);
    }
    if (!findings.Passes()) {
        file.Reset();  // so the caller can delete the rejected file
        throw EUpdateError(std::string(kInvalidSignatureText) + ": " + utf8Path);
    }
    return VerifiedPackage(std::move(file));
}

std::vector<std::string> ParsePins(std::string_view text) {
    std::vector<std::string> pins;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (entry.empty()) continue;
        std::string pin;
        for (char c : entry) {
            const int value = HexValue(c);
            if (value < 0) break;
            pin += "0123456789abcdef"[value];
        }
        if (pin.size() != entry.size() || pin.size() != 64) {
            throw EUpdateError("簽章信任設定無效: " + std::string(entry));
        }
        pins.push_back(std::move(pin));
    }
    return pins;
}

}  // namespace dravenor::sys

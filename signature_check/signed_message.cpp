/*
 * Computes SHA-2 digests and decodes PKCS #7 messages through CryptoAPI. Hasher keeps one provider
 * for its lifetime; Digest runs Start, then Feed for each part in order, then Finish, and a failed
 * step ends it with nullopt. DecodeSignedMessage opens the message, then the store of its
 * certificates, then looks up the signer there, which VerifySigner needs.
 */
#include "signature_check/signed_message.h"

#include <algorithm>
#include <cstddef>

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

ALG_ID Sha2Algorithm(const std::string& oid) {
    if (oid == szOID_NIST_sha256) return CALG_SHA_256;
    if (oid == szOID_NIST_sha384) return CALG_SHA_384;
    if (oid == szOID_NIST_sha512) return CALG_SHA_512;
    return 0;
}

}  // namespace

Hasher::Hasher() {
    // PROV_RSA_AES: the provider that has SHA-2 on Windows 7 (and Wine).
    ::CryptAcquireContextW(provider_.Put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
}

UniqueCryptHash Hasher::Start(const std::string& algorithmOid) const {
    UniqueCryptHash hash;
    const ALG_ID algorithm = Sha2Algorithm(algorithmOid);
    // An unknown algorithm (0) and a provider that could not be acquired end alike: an empty hash,
    // which Digest turns into nullopt.
    if (provider_ && algorithm != 0) ::CryptCreateHash(provider_.Get(), algorithm, 0, 0, hash.Put());
    return hash;
}

bool Hasher::Feed(const UniqueCryptHash& hash, authenticode::der::Bytes part) {
    // CryptHashData takes a DWORD length: feed large parts in slices.
    while (!part.empty()) {
        // A part of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB.
        const std::size_t slice = std::min<std::size_t>(part.size(), 1u << 30);
        if (!::CryptHashData(hash.Get(), part.data(), static_cast<DWORD>(slice), 0)) return false;
        part = part.subspan(slice);
    }
    return true;
}

// Reading the hash value closes the hash object to more data: no Feed may follow.
std::optional<std::vector<BYTE>> Hasher::Finish(const UniqueCryptHash& hash) {
    DWORD size = 0;
    DWORD sizeSize = sizeof size;
    if (!hash || !::CryptGetHashParam(hash.Get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeSize, 0)) {
        return std::nullopt;
    }
    std::vector<BYTE> digest(size);
    if (!::CryptGetHashParam(hash.Get(), HP_HASHVAL, digest.data(), &size, 0)) return std::nullopt;
    digest.resize(size);
    return digest;
}

std::optional<std::vector<BYTE>> Hasher::Digest(const std::string& algorithmOid,
                                                const std::vector<authenticode::der::Bytes>& parts) const {
    const UniqueCryptHash hash = Start(algorithmOid);
    if (!hash) return std::nullopt;
    for (authenticode::der::Bytes part : parts) {
        if (!Feed(hash, part)) return std::nullopt;
    }
    return Finish(hash);
}

bool SameBytes(const std::optional<std::vector<BYTE>>& digest, authenticode::der::Bytes expected) {
    // The four-iterator form compares lengths too, so a mere prefix does not match; a missing
    // digest matches nothing, not even empty bytes.
    return digest && std::equal(digest->begin(), digest->end(), expected.begin(), expected.end());
}

std::optional<SignedMessage> DecodeSignedMessage(authenticode::der::Bytes contentInfo,
                                                 std::optional<authenticode::der::Bytes> detachedContent) {
    SignedMessage decoded;
    decoded.message.Reset(
        ::CryptMsgOpenToDecode(kEncoding, detachedContent ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    // Each TRUE marks a final piece: a detached message takes two, first the encoded message, then
    // the content it signs.
    if (!decoded.message ||
        !::CryptMsgUpdate(decoded.message.Get(), contentInfo.data(), static_cast<DWORD>(contentInfo.size()), TRUE) ||
        (detachedContent && !::CryptMsgUpdate(decoded.message.Get(), detachedContent->data(),
                                              static_cast<DWORD>(detachedContent->size()), TRUE))) {
        return std::nullopt;
    }
    decoded.certificates.Reset(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, decoded.message.Get()));
    if (!decoded.certificates) return std::nullopt;

    DWORD size = 0;
    // Without signer information the message still counts as decoded; signer stays empty for the
    // caller to test.
    if (!::CryptMsgGetParam(decoded.message.Get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0) {
        return decoded;
    }
    // CERT_INFO holds pointers, so the buffer must be aligned for them. The + 1 rounds up: with
    // 16-byte elements, a size of 100 gives 7 of them, 112 bytes.
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    if (!::CryptMsgGetParam(decoded.message.Get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size)) {
        return decoded;
    }
    // Only a certificate the signature carries can be its signer.
    decoded.signer.Reset(::CertGetSubjectCertificateFromStore(decoded.certificates.Get(), kEncoding,
                                                              reinterpret_cast<PCERT_INFO>(buffer.data())));
    return decoded;
}

bool VerifySigner(const SignedMessage& message) {
    if (!message.message || !message.signer) return false;
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify{};
    verify.cbSize = sizeof verify;
    // The index DecodeSignedMessage asked for, so signature and certificate belong to the same
    // signer.
    verify.dwSignerIndex = 0;
    verify.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    verify.pvSigner = const_cast<CERT_CONTEXT*>(message.signer.Get());
    return ::CryptMsgControl(message.message.Get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify) != FALSE;
}

}  // namespace dravenor::sys

#pragma once
// CryptoAPI's part of checking a PKCS #7 signature: the signer's signature
// over its signed data, and the digests we compare ourselves.
#include <optional>
#include <string>
#include <vector>

#include "authenticode/der_reader.h"
#include "sys/crypto_handles.h"

namespace dravenor::sys {

// SHA-2 digests (SHA-1 and older are refused: a signature over them proves little).
class Hasher {
public:
    Hasher();
    // Nothing when the algorithm (dotted OID) is not SHA-256/384/512 or hashing fails.
    std::optional<std::vector<BYTE>> Digest(const std::string& algorithmOid,
                                            const std::vector<authenticode::der::Bytes>& parts) const;
    std::optional<std::vector<BYTE>> DigestOf(const std::string& algorithmOid, authenticode::der::Bytes bytes) const {
        return Digest(algorithmOid, {bytes});
    }
    // A digest fed piece by piece: empty when the algorithm is not SHA-2.
    UniqueCryptHash Start(const std::string& algorithmOid) const;
    static bool Feed(const UniqueCryptHash& hash, authenticode::der::Bytes part);
    static std::optional<std::vector<BYTE>> Finish(const UniqueCryptHash& hash);

private:
    UniqueCryptProvider provider_;
};

bool SameBytes(const std::optional<std::vector<BYTE>>& digest, authenticode::der::Bytes expected);

// A decoded message and the certificate that the message itself names for
// its first signer.
struct SignedMessage {
    UniqueCryptMsg message;
    UniqueCertStore certificates;  // those the message carries
    UniqueCertContext signer;
};
// The message, its certificates and its signer's certificate (when the
// message carries it) whenever it could be decoded. Nothing is verified yet:
// the carried certificates are looked at first (VerifySigner then). With
// `detachedContent`, the message is a detached signature over those bytes.
std::optional<SignedMessage> DecodeSignedMessage(authenticode::der::Bytes contentInfo,
                                                 std::optional<authenticode::der::Bytes> detachedContent = {});
// The first signer's signature, with the certificate the message names for it.
bool VerifySigner(const SignedMessage& message);

}  // namespace dravenor::sys

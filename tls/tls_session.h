#pragma once
// TLS over a connection's bytes, through the system's own TLS (SChannel on
// Windows; other builds have none and refuse https). TLS 1.2 and 1.3 only.
// The server's certificate is checked by the program itself before Start
// returns (server_certificate.h), so no request byte leaves before it passed.
//
// A close of the bytes underneath without the peer's TLS close is a
// truncation and fails; the peer's TLS close reads as an orderly end (0).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "tls/byte_stream.h"

namespace dravenor::net {

struct TlsPolicy {
    // When not empty, the chain must hold a certificate whose
    // SubjectPublicKeyInfo has one of these SHA-256 hashes (lower-case hex).
    std::vector<std::string> publicKeyPins;
};

class TlsSession {
public:
    virtual ~TlsSession() = default;
    // Handshake for `host` (a DNS name is sent as SNI, an address is not;
    // either is checked against the certificate), then the certificate check.
    static std::unique_ptr<TlsSession> Start(ByteStream& stream, const std::string& host, const TlsPolicy& policy);

    virtual void Send(ByteStream& stream, std::string_view bytes) = 0;
    // Up to `size` bytes of plaintext; 0 after the peer's TLS close.
    virtual std::size_t Receive(ByteStream& stream, char* room, std::size_t size) = 0;
    // Whether plaintext is already decrypted and waiting.
    virtual bool HasPending() const noexcept = 0;
    // Sends our TLS close (best effort, never fails).
    virtual void Shutdown(ByteStream& stream) noexcept = 0;
};

}  // namespace dravenor::net

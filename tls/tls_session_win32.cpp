// TLS through SChannel (SSPI). The certificate is left to the program
// (SCH_CRED_MANUAL_CRED_VALIDATION) and checked once the handshake is done,
// before Start returns.
#define SECURITY_WIN32
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstring>

#include "core/exception.h"
#include "core/messages.h"
#include "sys/crypto_handles.h"
#include "sys/wide_text.h"
#include "tls/server_certificate.h"
#include "tls/server_name.h"
#include "tls/tls_records.h"
#include "tls/tls_session.h"

namespace dravenor::net {
namespace {

using sys::Hex32;

constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// ISC_REQ_ALLOCATE_MEMORY makes SChannel allocate the output tokens, so each one must be released
// with FreeContextBuffer. The handshake and the shutdown pass the same flags.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr std::size_t kReceiveBlock = 16 * 1024 + 512;  // one TLS record and its framing

[[noreturn]] void HandshakeFailed(SECURITY_STATUS status) {
    switch (status) {
    case SEC_E_ALGORITHM_MISMATCH:
    case SEC_E_UNSUPPORTED_FUNCTION:
        throw core::NetworkError(core::messages::kTlsNoCommonProtocol);
    default:
        throw core::NetworkError(core::messages::kTlsHandshakeFailedPrefix + Hex32(status));
    }
}

// One connection's client session. Bytes from the stream gather in incoming_, Decrypt moves their
// plaintext to plain_, and Receive hands that out. The stream is borrowed for each call and never
// stored.
class SchannelSession final : public TlsSession {
public:
    // host_ keeps the text for the certificate check, while targetName_ is what SChannel gets. If
    // acquiring credentials throws, the destructor does not run, but then no handle is held
    // either.
    explicit SchannelSession(const std::string& host) : host_(host), targetName_(TargetName(host)) {
        AcquireCredentials();
    }
    ~SchannelSession() override {
        // The flags tell which handles were really obtained, so a session that failed half way
        // releases just those. The context goes before the credentials it was made with.
        if (haveContext_) ::DeleteSecurityContext(&context_);
        if (haveCredentials_) ::FreeCredentialsHandle(&credentials_);
    }
    // The session owns raw SSPI handles, and a copy would release them twice.
    SchannelSession(const SchannelSession&) = delete;
    SchannelSession& operator=(const SchannelSession&) = delete;

    // The order matters: the queries below need a finished handshake, and the certificate check
    // comes last, so returning normally means that every step passed.
    void Begin(ByteStream& stream, const TlsPolicy& policy) {
        Handshake(stream);
        CheckProtocol();
        // Send takes its header, trailer and largest message sizes from here, so it cannot be used
        // before this succeeds.
        if (::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
            throw core::NetworkError(core::messages::kTlsHandshakeFailedPrefix + Hex32(::GetLastError()));
        }
        PCCERT_CONTEXT certificate = nullptr;
        const SECURITY_STATUS status =
            ::QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
        if (status != SEC_E_OK || certificate == nullptr) {
            throw core::NetworkError(core::messages::kTlsCertificateUntrusted);
        }
        // The query hands over a certificate reference that the caller must free. The holder does
        // so even when the check below throws.
        const sys::UniqueCertContext held(certificate);
        CheckServerCertificate(certificate, host_, policy);
    }

    void Send(ByteStream& stream, std::string_view bytes) override {
        while (!bytes.empty()) {
            // Splits the data into records: with a maximum of 16384, 40000 bytes go out as 16384,
            // 16384 and 7232.
            const std::size_t part = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
            // Header, data and trailer lie side by side in one string, since EncryptMessage works
            // in place and the result is sent as one piece.
            std::string record(sizes_.cbHeader + part + sizes_.cbTrailer, '\0');
            std::memcpy(record.data() + sizes_.cbHeader, bytes.data(), part);
            SecBuffer buffers[4] = {
                {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                {static_cast<unsigned long>(part), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + part},
                {0, SECBUFFER_EMPTY, nullptr},
            };
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::EncryptMessage(&context_, 0, &description, 0);
            if (status != SEC_E_OK) throw core::NetworkError(core::messages::kTlsBrokenPrefix + Hex32(status));
            // The lengths are read back after encryption because the trailer may turn out shorter
            // than the room reserved for it.
            stream.SendAll(
                std::string_view(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer));
            bytes.remove_prefix(part);
        }
    }

    std::size_t Receive(ByteStream& stream, char* room, std::size_t size) override {
        for (;;) {
            // Plaintext is handed out before peerClosed_ is looked at, so data that came ahead of
            // the peer's close is still delivered.
            if (HasPending()) {
                const std::size_t count = std::min(size, plain_.size() - plainStart_);
                std::memcpy(room, plain_.data() + plainStart_, count);
                plainStart_ += count;
                // The buffer is emptied once everything is taken. Until then only plainStart_
                // moves, which avoids shifting the rest on each small read.
                if (plainStart_ == plain_.size()) {
                    plain_.clear();
                    plainStart_ = 0;
                }
                return count;
            }
            if (peerClosed_) return 0;
            // A record may decrypt to no data, such as a handshake message or the close, so the
            // loop starts over instead of returning 0, which would read as the end.
            if (!incoming_.empty() && Decrypt(stream)) continue;
            // Reached when incoming_ is empty or holds part of a record. If the stream ends here,
            // no TLS close came first, so it throws instead of returning 0.
            ReceiveMore(stream, core::messages::kTlsTruncated);
        }
    }

    bool HasPending() const noexcept override { return plainStart_ < plain_.size(); }

    void Shutdown(ByteStream& stream) noexcept override {
        if (!haveContext_ || peerClosed_) return;
        try {
            DWORD type = SCHANNEL_SHUTDOWN;
            SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
            SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
            // The token only marks the context as shutting down. The call to
            // InitializeSecurityContextW after it produces the close message to send.
            if (::ApplyControlToken(&context_, &controlDescription) != SEC_E_OK) return;
            SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
            unsigned long attributes = 0;
            ::InitializeSecurityContextW(&credentials_, &context_, Target(), kContextFlags, 0, 0, nullptr, 0, nullptr,
                                         &outDescription, &attributes, nullptr);
            if (out.pvBuffer != nullptr) {
                // Copied so that the system's buffer is freed before SendAll, which may throw.
                const std::string token(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
                ::FreeContextBuffer(out.pvBuffer);
                stream.SendAll(token);
            }
        } catch (...) {
            // The connection is being closed anyway.
        }
    }

private:
    void AcquireCredentials() {
        // Older Windows refuses TLS 1.3 in SCHANNEL_CRED: then TLS 1.2 alone.
        for (const DWORD protocols : {kProtocols, static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT)}) {
            SCHANNEL_CRED settings{};
            settings.dwVersion = SCHANNEL_CRED_VERSION;
            settings.grbitEnabledProtocols = protocols;
            settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
            const SECURITY_STATUS status =
                ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                            &settings, nullptr, nullptr, &credentials_, nullptr);
            if (status == SEC_E_OK) {
                haveCredentials_ = true;
                return;
            }
            // A failure with both versions leads to the second attempt. A failure with TLS 1.2
            // alone is final, so the loop never ends without credentials or an exception.
            if (protocols != kProtocols) HandshakeFailed(status);
        }
    }

    // Appends whatever one read yields, which may be part of a record or several. The caller picks
    // the message for a closed stream, as a close means different things during and after the
    // handshake.
    void ReceiveMore(ByteStream& stream, const char* messageOnClose) {
        char block[kReceiveBlock];
        const std::size_t received = stream.ReceiveSome(block, sizeof block);
        if (received == 0) throw core::ConnectionClosed(messageOnClose);
        incoming_.append(block, received);
        // Kept apart because the handshake removes what it has used from incoming_. With 40 bytes
        // kept and 100 received, 24 more are added to reach 64.
        if (firstFromServer_.size() < kFirstBytesKept) {
            firstFromServer_.append(block, std::min(received, kFirstBytesKept - firstFromServer_.size()));
        }
    }

    // The system's codes for a server that chose an older protocol differ
    // (Wine's is an internal error): its first bytes tell it the same way everywhere.
    [[noreturn]] void HandshakeFailedWith(SECURITY_STATUS status) const {
        if (ServerRefusedOurVersions(firstFromServer_)) throw core::NetworkError(core::messages::kTlsNoCommonProtocol);
        HandshakeFailed(status);
    }

    // The handshake, from the start or (TLS 1.3's messages after it, a
    // renegotiation) with the bytes already in `incoming_`.
    void Handshake(ByteStream& stream) {
        // The opening call has no context and no input, and creates context_. A later handshake
        // finds haveContext_ set and continues the existing context with the bytes at hand.
        bool first = !haveContext_;
        for (;;) {
            SecBuffer in[2] = {{static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
            unsigned long attributes = 0;
            const SECURITY_STATUS status =
                ::InitializeSecurityContextW(&credentials_, first ? nullptr : &context_, Target(), kContextFlags, 0, 0,
                                             first ? nullptr : &inDescription, 0, first ? &context_ : nullptr,
                                             &outDescription, &attributes, nullptr);
            // A failed first call leaves no context to delete, so the flag is set only on success.
            if (first && !FAILED(status)) haveContext_ = true;
            // Sent before the status is judged, because a failing call can also produce a token:
            // the alert that tells the server why.
            if (out[0].pvBuffer != nullptr) {
                const std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
                ::FreeContextBuffer(out[0].pvBuffer);
                if (!token.empty()) stream.SendAll(token);
            }
            // Nothing was consumed, so incoming_ stays whole and the same bytes are offered again
            // with more behind them. This must come before the clean-up below, which would drop
            // them.
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                ReceiveMore(stream, core::messages::kTlsHandshakeClosed);
                continue;
            }
            if (!first) {
                // SECBUFFER_EXTRA gives the count of unused bytes at the end: with 300 passed in
                // and 120 extra, the first 180 are erased. Without it, all input was used.
                if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
                    incoming_.erase(0, incoming_.size() - in[1].cbBuffer);
                } else {
                    incoming_.clear();
                }
            }
            first = false;
            // Bytes left in incoming_ at this point belong to records after the handshake, and
            // Receive decrypts them first.
            if (status == SEC_E_OK) return;
            if (status == SEC_I_CONTINUE_NEEDED) {
                // Left-over bytes are tried before reading, since waiting for more could stall
                // when the server's whole answer is already here.
                if (incoming_.empty()) ReceiveMore(stream, core::messages::kTlsHandshakeClosed);
                continue;
            }
            HandshakeFailedWith(status);
        }
    }

    void CheckProtocol() {
        SecPkgContext_ConnectionInfo info{};
        if (::QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return;
        // dwProtocol holds the bit of the negotiated version, so no overlap with the two offered
        // bits means another version was chosen.
        if ((info.dwProtocol & kProtocols) == 0) throw core::NetworkError(core::messages::kTlsNoCommonProtocol);
    }

    // One record out of `incoming_`; false when it is not complete yet.
    bool Decrypt(ByteStream& stream) {
        // Looked at before DecryptMessage, which overwrites the record in place.
        const bool alert = IsAlertRecord(incoming_);
        SecBuffer buffers[4] = {{static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        // DecryptMessage needs four buffers: it relabels them as header, data, trailer and extra,
        // so the results are found by type and not by position.
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::DecryptMessage(&context_, &description, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
            throw core::NetworkError(core::messages::kTlsBrokenPrefix + Hex32(status));
        }
        // The buffers point into incoming_, so the bytes after this record are copied out before
        // incoming_ is replaced.
        std::string extra;
        bool data = false;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                data = true;
                plain_.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
            } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
                extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
            }
        }
        incoming_ = std::move(extra);
        // Windows says a TLS close with SEC_I_CONTEXT_EXPIRED; Wine decrypts
        // the alert to nothing with SEC_E_OK. A record that decrypted is the
        // server's own (an attacker cannot make one), and an alert that ends
        // nothing would be fatal, so an alert without data is its close.
        if (status == SEC_I_CONTEXT_EXPIRED || (alert && !data)) peerClosed_ = true;
        // Runs after incoming_ has been cut down to the extra bytes, because those are the
        // handshake message that SChannel wants passed back to it.
        if (status == SEC_I_RENEGOTIATE) Handshake(stream);
        return true;
    }

    // SChannel sends its target name as the server name indication (Wine's
    // for an address too): an address host has none, and the certificate
    // check names the host itself.
    static std::wstring TargetName(const std::string& host) {
        return ClassifyServerHost(host).kind == HostKind::kDnsName ? sys::Widen(host) : std::wstring();
    }
    // A null target makes SChannel send no server name. The pointer is into targetName_, which
    // stays unchanged after construction.
    wchar_t* Target() noexcept { return targetName_.empty() ? nullptr : targetName_.data(); }

    std::string host_;
    std::wstring targetName_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::string incoming_;  // received, not yet decrypted
    std::string plain_;     // decrypted, not yet taken
    std::size_t plainStart_ = 0;
    bool peerClosed_ = false;
    static constexpr std::size_t kFirstBytesKept = 64;
    std::string firstFromServer_;  // the start of the server's handshake
};

}  // namespace

std::unique_ptr<TlsSession> TlsSession::Start(ByteStream& stream, const std::string& host, const TlsPolicy& policy) {
    auto session = std::make_unique<SchannelSession>(host);
    // If any step throws, the unique_ptr destroys the session and its handles, so the caller gets
    // a checked session or an exception.
    session->Begin(stream, policy);
    return session;
}

}  // namespace dravenor::net

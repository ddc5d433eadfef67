// Negotiate and NTLM toward a proxy through SSPI, with the default
// credentials of the account the program runs as (AcquireCredentialsHandleW
// with no identity: the logged-on user, or the machine account for a task
// in session 0). secur32.dll is delay-loaded: a pass that meets no such
// proxy never maps it for this.
#define SECURITY_WIN32
#include <windows.h>

#include <security.h>
#include <sspi.h>

#include <cstdio>
#include <string>

#include "core/messages.h"
#include "proxy/sign_in_means.h"

namespace dravenor::net {
namespace {

// The context binds to its connection (NTLM's rule) and the buffers are the
// package's own, freed after each leg.
constexpr ULONG kContextFlags = ISC_REQ_CONNECTION | ISC_REQ_ALLOCATE_MEMORY;

[[noreturn]] void Refused(SECURITY_STATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    throw SignInRefused(std::string(core::messages::kProxySecurityPackageRefusedPrefix) + code + ")");
}

class SspiHandshake final : public SecurityHandshake {
public:
    SspiHandshake(const wchar_t* package, const std::string& proxyHost)
        : target_(L"HTTP/" + std::wstring(proxyHost.begin(), proxyHost.end())) {
        TimeStamp expiry{};
        const SECURITY_STATUS status =
            ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(package), SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                        nullptr, nullptr, &credentials_, &expiry);
        if (status != SEC_E_OK) Refused(status);
        haveCredentials_ = true;
    }
    ~SspiHandshake() override {
        if (haveContext_) ::DeleteSecurityContext(&context_);
        if (haveCredentials_) ::FreeCredentialsHandle(&credentials_);
    }
    SspiHandshake(const SspiHandshake&) = delete;
    SspiHandshake& operator=(const SspiHandshake&) = delete;

    HandshakeStep Next(std::string_view challengeToken) override {
        SecBuffer in{static_cast<unsigned long>(challengeToken.size()), SECBUFFER_TOKEN,
                     const_cast<char*>(challengeToken.data())};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        TimeStamp expiry{};
        const SECURITY_STATUS status = ::InitializeSecurityContextW(
            &credentials_, haveContext_ ? &context_ : nullptr, target_.data(), kContextFlags, 0, SECURITY_NATIVE_DREP,
            haveContext_ ? &inDesc : nullptr, 0, &context_, &outDesc, &attributes, &expiry);
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_NEEDED ||
            status == SEC_I_COMPLETE_AND_CONTINUE) {
            haveContext_ = true;
        }
        SECURITY_STATUS completed = SEC_E_OK;
        if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
            completed = ::CompleteAuthToken(&context_, &outDesc);
        }
        HandshakeStep step;
        if (out.pvBuffer != nullptr) {
            step.token.assign(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
            ::FreeContextBuffer(out.pvBuffer);
        }
        if (completed != SEC_E_OK) Refused(completed);
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_NEEDED &&
            status != SEC_I_COMPLETE_AND_CONTINUE) {
            Refused(status);
        }
        step.complete = status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED;
        return step;
    }

private:
    std::wstring target_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false;
    bool haveContext_ = false;
};

}  // namespace

std::unique_ptr<SecurityHandshake> StartSystemHandshake(AuthScheme scheme, const std::string& proxyHost) {
    return std::make_unique<SspiHandshake>(scheme == AuthScheme::kNegotiate ? L"Negotiate" : L"NTLM", proxyHost);
}

}  // namespace dravenor::net

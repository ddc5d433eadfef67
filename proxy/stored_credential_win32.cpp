// The Basic user name and password of a proxy, from the Credential Manager:
// a generic credential (what "cmdkey /generic:<target> /user:U /pass:P"
// stores), read with CredReadW. The program never writes one.
#include <windows.h>

#include <wincred.h>

#include <cstdio>
#include <string>

#include "core/messages.h"
#include "proxy/sign_in_means.h"

namespace dravenor::net {
namespace {

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

struct CredentialFree {
    PCREDENTIALW credential;
    ~CredentialFree() { ::CredFree(credential); }
};

}  // namespace

std::optional<StoredCredential> ReadStoredCredential(const std::string& target) {
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(WideFromUtf8(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NOT_FOUND) return std::nullopt;
        char code[16];
        std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(error));
        throw SignInRefused(std::string(core::messages::kProxyCredentialStoreFailedPrefix) + code + ")");
    }
    const CredentialFree release{credential};
    StoredCredential stored;
    if (credential->UserName != nullptr) stored.user = Utf8FromWide(credential->UserName, wcslen(credential->UserName));
    // cmdkey and the Credential Manager's dialog store the password as UTF-16.
    const auto* blob = reinterpret_cast<const wchar_t*>(credential->CredentialBlob);
    stored.password = Utf8FromWide(blob, credential->CredentialBlobSize / sizeof(wchar_t));
    return stored;
}

}  // namespace dravenor::net

#pragma once
// Text helpers of the Win32 parts of tls/ (the session, the certificate check), which
// cannot see sys/: a status code as the failure messages show it, and UTF-8
// as the wide text SChannel and CryptoAPI take.
#include <windows.h>

#include <cstdio>
#include <string>

namespace dravenor::net {

// "0x" and eight upper-case hex digits, as in "0x80090325".
inline std::string Hex32(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

inline std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace dravenor::net

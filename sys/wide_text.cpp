/*
 * Converts text between UTF-8 and UTF-16 and makes readable text of system codes. Each conversion
 * calls the system twice, once for the length and once to fill a string of just that length.
 * Source lengths are passed explicitly, so views need no terminator and embedded nulls are carried
 * over.
 */
#include "sys/wide_text.h"

#include <windows.h>

#include <cstdio>

#include "core/messages.h"
#include "sys/unique_handle.h"

namespace dravenor::sys {

std::wstring Widen(std::string_view utf8) {
    // The system call treats a source length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::optional<std::wstring> WidenStrict(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    // With MB_ERR_INVALID_CHARS malformed input makes the call return 0; as empty input has
    // already left, 0 here means a refusal.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              length) != length) {
        return std::nullopt;
    }
    return wide;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

std::string Hex32(unsigned long value) {
    // Ten characters and the terminator fit: 5 becomes 0x00000005.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

std::string SystemErrorText(unsigned long code, std::string_view insert) {
    // FormatMessageW allocates the text itself and stores its address through Put(); the owner
    // frees it with LocalFree on every way out.
    UniqueLocalBuffer buffer;
    // Inserts are ignored by FormatMessage (filling them from nothing would
    // read garbage) and put in here: %1 is the subject of most system
    // messages ("%1 is not a valid Win32 application"); others are dropped.
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.Put()), 0, nullptr);
    // A length of 0 means no message was found, and the buffer is then not read.
    const std::wstring text = length ? std::wstring(static_cast<const wchar_t*>(buffer.Get()), length) : L"";
    const std::wstring subject = Widen(insert);
    std::wstring filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The subject goes into the output and not back into the scanned text, so a percent sign
        // in a file name is never taken for an insert. A percent sign without a digit from 1 to 9
        // after it is copied as it stands.
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
            if (text[i + 1] == L'1') filled += subject;
            ++i;
            while (i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9') ++i;
        } else {
            filled += text[i];
        }
    }
    // Trimmed before the emptiness test, so a message of nothing but blanks and line ends also
    // falls back to the code's number.
    while (!filled.empty() && (filled.back() == L'\r' || filled.back() == L'\n' || filled.back() == L' '))
        filled.pop_back();
    if (filled.empty()) return core::messages::kSystemErrorPrefix + std::to_string(code);
    return Narrow(filled);
}

}  // namespace dravenor::sys

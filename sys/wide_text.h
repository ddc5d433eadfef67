#pragma once
// UTF-8 inside, UTF-16 at the Win32 boundary.
#include <optional>
#include <string>
#include <string_view>

namespace dravenor::sys {

std::wstring Widen(std::string_view utf8);
// Nothing for bytes that are not UTF-8 (they name no file), where Widen
// would put replacement characters.
std::optional<std::wstring> WidenStrict(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// "0x" and eight upper-case hex digits, as a failure message shows a status
// code ("0x80090325").
std::string Hex32(unsigned long value);

// The system's message for a Win32 error code, without its line end; `insert`
// takes the place of the message's %1 (a file name, usually).
std::string SystemErrorText(unsigned long code, std::string_view insert = {});

}  // namespace dravenor::sys

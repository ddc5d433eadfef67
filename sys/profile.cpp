/*
 * Looks up one INI value with wide-character names and narrows what the system returns.
 */
#include "sys/profile.h"

#include <windows.h>

#include "sys/wide_text.h"

namespace dravenor::sys {

std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key) {
    wchar_t buffer[2048];
    DWORD length = ::GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), L"", buffer,
                                              static_cast<DWORD>(std::size(buffer)), Widen(path).c_str());
    // The length excludes the terminating NUL, so a missing key gives an empty view.
    return Narrow(std::wstring_view(buffer, length));
}

}  // namespace dravenor::sys

/*
 * Opens a key read-only into an owning RegistryKey, whose ReadString asks for a value's size,
 * fetches its bytes, checks the type and narrows the text.
 */
#include "sys/registry.h"

#include <algorithm>
#include <vector>

#include "core/exception.h"
#include "core/messages.h"
#include "sys/wide_text.h"

namespace dravenor::sys {

std::optional<RegistryKey> RegistryKey::OpenReadOnly(HKEY root, const std::string& path, REGSAM view) {
    UniqueHKey key;
    if (::RegOpenKeyExW(root, Widen(path).c_str(), 0, KEY_READ | view, key.Put()) != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(std::move(key));
}

std::string RegistryKey::ReadString(const std::string& name) const {
    const std::wstring wideName = Widen(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (::RegQueryValueExW(key_.Get(), wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};

    // Bytes, not characters: a value may hold an odd number of bytes.
    std::vector<BYTE> data(size);
    // The second query replaces this with the bytes delivered, fewer if the value shrank
    // meanwhile; one that grew no longer fits and ends in the throw below.
    DWORD readSize = size;
    if (::RegQueryValueExW(key_.Get(), wideName.c_str(), nullptr, &type, data.data(), &readSize) != ERROR_SUCCESS)
        throw core::RegistryError(core::messages::kRegistryGetDataFailedPrefix + name + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw core::RegistryError(core::messages::kRegistryInvalidTypePrefix + name + "'");

    // The division drops an odd last byte: 7 bytes give 3 characters, and 6 bytes are copied.
    std::wstring text(readSize / sizeof(wchar_t), L'\0');
    std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    // Stored strings may lack a terminating NUL; the whole text then stays.
    if (auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return Narrow(text);
}

}  // namespace dravenor::sys

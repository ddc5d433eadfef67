#pragma once
// Read-only access to one registry key, in the manner the installation check
// needs: open or not, and a string value by fixed rules. Each use opens the
// key for itself; nothing stays open between uses.
#include <windows.h>

#include <optional>
#include <string>

#include "sys/unique_handle.h"

namespace dravenor::sys {

class RegistryKey {
public:
    // One attempt with KEY_READ; none on any failure (missing, access denied).
    // view: 0 for the default view, or KEY_WOW64_32KEY / KEY_WOW64_64KEY.
    static std::optional<RegistryKey> OpenReadOnly(HKEY root, const std::string& path, REGSAM view = 0);

    // The value's text up to its first NUL. Missing value or zero bytes of data:
    // the empty text. Throws RegistryError "Failed to get data for '<name>'"
    // when the data cannot be read, "Invalid data type for '<name>'" when the
    // type is neither REG_SZ nor REG_EXPAND_SZ. Expandable text stays unexpanded.
    std::string ReadString(const std::string& name) const;

private:
    explicit RegistryKey(UniqueHKey key) noexcept : key_(std::move(key)) {}
    UniqueHKey key_;
};

}  // namespace dravenor::sys

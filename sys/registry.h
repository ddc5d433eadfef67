#pragma once
// Read-only access to one registry key, in the manner the installation check
// needs: open or not, and a string value by fixed rules.
#include <windows.h>

#include <string>

#include "sys/unique_handle.h"

namespace dravenor::sys {

class Registry {
public:
    // view: 0 for the default view, or KEY_WOW64_32KEY / KEY_WOW64_64KEY.
    explicit Registry(HKEY root, REGSAM view = 0) : root_(root), view_(view) {}

    // One attempt with KEY_READ; false on any failure (missing, access denied).
    bool OpenKeyReadOnly(const std::string& path);

    // The value's text up to its first NUL. Missing value or zero bytes of data:
    // the empty text. Throws RegistryError "Failed to get data for '<name>'"
    // when the data cannot be read, "Invalid data type for '<name>'" when the
    // type is neither REG_SZ nor REG_EXPAND_SZ. Expandable text stays unexpanded.
    std::string ReadString(const std::string& name) const;

    void CloseKey() noexcept { key_.Reset(); }

private:
    HKEY root_;
    REGSAM view_;
    UniqueHKey key_;
};

}  // namespace dravenor::sys

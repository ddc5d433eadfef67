#include "sys/files.h"

#include <windows.h>

#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::sys {

bool FileAgePresent(const std::string& name) noexcept {
    try {
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle search(::FindFirstFileW(Widen(name).c_str(), &entry));
        if (!search || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
        FILETIME local{};
        SYSTEMTIME time{};
        if (!::FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local) || !::FileTimeToSystemTime(&local, &time))
            return false;
        return time.wYear >= 1980 && time.wYear <= 2107;
    } catch (...) {
        return false;
    }
}

void DeleteFileQuietly(const std::string& name) noexcept {
    try {
        ::DeleteFileW(Widen(name).c_str());
    } catch (...) {
    }
}

}  // namespace dravenor::sys

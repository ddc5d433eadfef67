#include "sys/files.h"

#include <windows.h>

#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::sys {

namespace {

// What the presence test counts: not a directory, and a last-write time
// that, as local time, lies in the DOS date range.
bool CountsAsPresent(const WIN32_FIND_DATAW& entry) noexcept {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    FILETIME local{};
    SYSTEMTIME time{};
    if (!::FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local) || !::FileTimeToSystemTime(&local, &time))
        return false;
    return time.wYear >= 1980 && time.wYear <= 2107;
}

bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                  static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool FilePresent(const std::string& name) noexcept {
    try {
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle search(::FindFirstFileW(Widen(name).c_str(), &entry));
        return search && CountsAsPresent(entry);
    } catch (...) {
        return false;
    }
}

std::vector<std::string> PresentSuffixes(const std::string& prefix) noexcept {
    try {
        const std::wstring widePrefix = Widen(prefix);
        // The search gives names without their folder: the prefix's last part is what they begin with.
        const std::size_t folderEnd = widePrefix.find_last_of(L"\\/:");
        const std::wstring namePrefix = folderEnd == std::wstring::npos ? widePrefix : widePrefix.substr(folderEnd + 1);
        std::vector<std::string> suffixes;
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle search(::FindFirstFileW((widePrefix + L"*").c_str(), &entry));
        for (bool found = search.IsValid(); found; found = ::FindNextFileW(search.Get(), &entry)) {
            const std::wstring_view name(entry.cFileName);
            if (CountsAsPresent(entry) && StartsWithIgnoringCase(name, namePrefix))
                suffixes.push_back(Narrow(name.substr(namePrefix.size())));
        }
        return suffixes;
    } catch (...) {
        return {};
    }
}

std::vector<std::string> FileNamesIn(const std::string& folder) noexcept {
    std::vector<std::string> names;
    try {
        WIN32_FIND_DATAW entry{};
        // The basic information alone: no short (8.3) names are made or given.
        UniqueFindHandle search(::FindFirstFileExW(Widen(folder + "/*").c_str(), FindExInfoBasic, &entry,
                                                   FindExSearchNameMatch, nullptr, 0));
        for (bool found = search.IsValid(); found; found = ::FindNextFileW(search.Get(), &entry)) {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            try {
                names.push_back(Narrow(entry.cFileName));
            } catch (...) {}  // a name that is not valid UTF-16 is none the program wrote
        }
    } catch (...) {}
    return names;
}

void DeleteFileQuietly(const std::string& name) noexcept {
    try {
        ::DeleteFileW(Widen(name).c_str());
    } catch (...) {}
}

}  // namespace dravenor::sys

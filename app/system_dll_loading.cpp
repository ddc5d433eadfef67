// The delay-load hook lives in the exe itself: the runtime's helper reads
// __pfnDliNotifyHook2, and a definition here replaces the runtime's empty one.
#include "app/system_dll_loading.h"

#include <windows.h>

#include <delayimp.h>

#include <string>

namespace dravenor::app {

void RestrictDllSearchToSystemFolder() noexcept {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE LoadFromSystemFolder(const wchar_t* dll) noexcept {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    try {
        const std::wstring path = std::wstring(folder, length) + L'\\' + dll;
        return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } catch (...) {
        return nullptr;
    }
}

namespace {

FARPROC WINAPI LoadDelayLoadedFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary) return nullptr;
    try {
        std::wstring dll;
        for (const char* c = info->szDll; *c; ++c) dll += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        // Null (not there) leaves it to the helper, whose plain LoadLibrary
        // then searches only the system folder too (above); its failure ends
        // the program as a missing static import would have at start.
        return reinterpret_cast<FARPROC>(LoadFromSystemFolder(dll.c_str()));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

}  // namespace dravenor::app

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = dravenor::app::LoadDelayLoadedFromSystemFolder;
}

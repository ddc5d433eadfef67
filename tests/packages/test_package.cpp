// Stands in for the vendor's pattern package in the tests. Started without
// arguments, as the updater starts the real one, it works out everything from
// where it lies and what it is called ("LPT$<version>.exe"):
//   - appends one line to "<its folder>package-ran.log": its command line, a
//     tab, its working directory (so a test can tell it ran, and how);
//   - if "<its folder>package-delay-ms" exists, sleeps that many milliseconds
//     (so a test can watch the updater wait, or, with a huge number, meet a
//     package that never ends);
//   - if "<its folder>package-child-delay-ms" exists, works as a
//     self-extractor that hands over to a child does: starts a copy of itself
//     from its own file (argument "--child") and exits with 0 at once; the
//     child sleeps that many milliseconds, then does the rest below (the
//     pattern file) and records "<its folder>package-child-ended";
//   - writes the installed-pattern file "lpt$vpn.<version>" into its folder,
//     and also under the name the updater tests, the product's registered
//     install path followed directly by "lpt$vpn.<version>", so that a second
//     update pass finds the pattern installed whatever that path ends with;
//   - works as a self-extractor does: finds the last payload marker in its
//     own file and writes whatever follows it (up to 4096 bytes) to
//     "<its folder>extracted.bin", so a test can tell that bytes the
//     signature does not cover would have been unpacked;
//   - if "<its folder>package-exit-code" exists, installs nothing and exits
//     with the number it holds (a genuine package that fails);
//   - exits with 0.
#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// "LPT$670.exe" gives "670"; any other name gives its stem.
std::wstring VersionFromName(const std::wstring& name) {
    std::wstring stem = name;
    if (Lower(stem).ends_with(L".exe")) stem.resize(stem.size() - 4);
    if (Lower(stem).starts_with(L"lpt$")) stem.erase(0, 4);
    return stem;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                          nullptr);
    return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes, bool append) {
    const HANDLE file = ::CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

bool ReadBytes(const std::wstring& path, std::string& bytes) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[64];
    DWORD read = 0;
    const bool ok = ::ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    ::CloseHandle(file);
    bytes.assign(buffer, ok ? read : 0);
    return ok;
}

bool RegisteredInstallPath(std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\KestrumWare\\Dravenor", 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    wchar_t value[4096] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status =
        ::RegQueryValueExW(key, L"Application Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    path = value;
    return true;
}

// The marker, kept shifted by one so that the program's own bytes do not hold it.
std::string PayloadMarker() {
    std::string marker = "ESBWFOPS.QBZMPBE?";  // "DRAVENOR-PAYLOAD>"
    for (char& c : marker) --c;
    return marker;
}

void ExtractPayload(const std::wstring& self, const std::wstring& folder) {
    const HANDLE file = ::CreateFileW(self.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    ::CloseHandle(file);
    const size_t at = bytes.rfind(PayloadMarker());
    if (at == std::string::npos) return;
    WriteBytes(folder + L"extracted.bin", bytes.substr(at + PayloadMarker().size(), 4096), false);
}

}  // namespace

// Starts the child of a self-extractor: this program's own file again.
bool StartChild(const std::wstring& self) {
    std::wstring commandLine = L"\"" + self + L"\" --child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started)) {
        return false;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::wstring self = OwnPath();
    const size_t slash = self.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : self.substr(0, slash + 1);
    const std::wstring version = VersionFromName(self.substr(folder.size()));

    std::string childDelay;
    const bool hasChildDelay = ReadBytes(folder + L"package-child-delay-ms", childDelay);
    if (std::wstring(::GetCommandLineW()).ends_with(L" --child")) {
        ::Sleep(static_cast<DWORD>(std::strtoul(childDelay.c_str(), nullptr, 10)));
        const std::string pattern = "Dravenor test pattern " + Utf8(version) + "\n";
        WriteBytes(folder + L"lpt$vpn." + version, pattern, false);
        std::wstring installPath;
        if (RegisteredInstallPath(installPath)) WriteBytes(installPath + L"lpt$vpn." + version, pattern, false);
        WriteBytes(folder + L"package-child-ended", "", false);
        return 0;
    }

    wchar_t workingDirectory[32768] = {};
    ::GetCurrentDirectoryW(32768, workingDirectory);
    WriteBytes(folder + L"package-ran.log", Utf8(std::wstring(::GetCommandLineW()) + L"\t" + workingDirectory) + "\n",
               true);

    std::string delay;
    if (ReadBytes(folder + L"package-delay-ms", delay)) {
        ::Sleep(static_cast<DWORD>(std::strtoul(delay.c_str(), nullptr, 10)));
    }

    if (hasChildDelay) return StartChild(self) ? 0 : 3;

    ExtractPayload(self, folder);
    std::string exitCode;
    if (ReadBytes(folder + L"package-exit-code", exitCode))
        return static_cast<int>(std::strtoul(exitCode.c_str(), nullptr, 10));

    const std::string pattern = "Dravenor test pattern " + Utf8(version) + "\n";
    WriteBytes(folder + L"lpt$vpn." + version, pattern, false);
    std::wstring installPath;
    if (RegisteredInstallPath(installPath)) WriteBytes(installPath + L"lpt$vpn." + version, pattern, false);
    return 0;
}

// launcher: starts a program with a chosen show command, the way a shortcut
// set to "Run: Minimized" or a scheduled task does, waits for it and returns
// its exit code. Plain starts under Wine cannot pass every show command
// (7, minimised without activation, needs STARTUPINFO).
//
// Usage: launcher [--invisible-station] SHOW_COMMAND PROGRAM [ARGS...]
//   --invisible-station  start the program on a desktop of a window station of
//                        its own, not the interactive one: no WSF_VISIBLE, as a
//                        task that runs whether the user is logged on or not
//                        (or a service) has. Its windows exist, but nobody can
//                        see or answer them.
// Prints {"pid":N} on standard output once the program runs. A program that
// cannot be started gives exit code 127. The program runs in a job that ends
// with the launcher, so a test that kills the launcher leaves nothing behind.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// A window station that is not the interactive one, with a desktop, as
// "station\\desktop" for STARTUPINFO; empty when it cannot be made. The
// handles stay open for as long as the launcher runs.
std::wstring InvisibleDesktop() {
    const wchar_t station_name[] = L"DravenorTestStation";
    HWINSTA station = CreateWindowStationW(station_name, 0, WINSTA_ALL_ACCESS, nullptr);
    if (!station) return {};
    // A desktop is made in the calling process's station.
    HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) return {};
    HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
    if (!desktop) return {};
    return std::wstring(station_name) + L"\\Default";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring desktop;
    if (argc > 1 && std::wstring(argv[1]) == L"--invisible-station") {
        desktop = InvisibleDesktop();
        if (desktop.empty()) {
            fprintf(stderr, "launcher: cannot make a window station (error %lu)\n", GetLastError());
            return 126;
        }
        ++argv;
        --argc;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: launcher [--invisible-station] SHOW_COMMAND PROGRAM [ARGS...]\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(_wtoi(argv[1]));
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
    std::wstring command_line = quote(argv[2]);
    for (int i = 3; i < argc; ++i) command_line += L" " + quote(argv[i]);

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        fprintf(stderr, "launcher: cannot start %ls (error %lu)\n", argv[2], GetLastError());
        return 127;
    }
    if (job) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    printf("{\"pid\":%lu}\n", process.dwProcessId);
    fflush(stdout);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

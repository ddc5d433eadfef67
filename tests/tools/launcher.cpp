// launcher: starts a program with a chosen show command, the way a shortcut
// set to "Run: Minimized" or a scheduled task does, waits for it and returns
// its exit code. Plain starts under Wine cannot pass every show command
// (7, minimised without activation, needs STARTUPINFO).
//
// Usage: launcher SHOW_COMMAND PROGRAM [ARGS...]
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: launcher SHOW_COMMAND PROGRAM [ARGS...]\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(_wtoi(argv[1]));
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

// holdfile: another program that has a file open, as an editor, a backup tool
// or a virus scanner would have it. Win32 sharing rules are kept by Wine's
// server, so only a Windows program can hold a file against another one.
//
// Usage: holdfile PATH MAX_MS
// Opens PATH for reading with read sharing only (the file must exist), prints
// {"held":true} (or {"held":false,"error":N}) on standard output, then keeps
// it open until its standard input ends or MAX_MS ms have passed.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

DWORD WINAPI ReadUntilEnd(void*) {
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {}
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: holdfile PATH MAX_MS\n");
        return 2;
    }
    const HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        printf("{\"held\":false,\"error\":%lu}\n", GetLastError());
        fflush(stdout);
        return 1;
    }
    printf("{\"held\":true}\n");
    fflush(stdout);
    const HANDLE reader = CreateThread(nullptr, 0, ReadUntilEnd, nullptr, 0, nullptr);
    if (reader) WaitForSingleObject(reader, static_cast<DWORD>(_wtoi(argv[2])));
    CloseHandle(file);
    ExitProcess(0);  // the reader may still be blocked in ReadFile
}

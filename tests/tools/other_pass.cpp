// other_pass: stands in for another process of the program, the way a pass in
// another logon session looks to a new start. Wine has one logon session, so
// the holder's record is what says "another session".
//
// Usage: other_pass [--hold-lock SESSION_OFFSET]
//   --hold-lock  takes the machine's one-pass lock, as a running pass holds it,
//                and writes the holder's record with this process's id, its
//                session plus SESSION_OFFSET, and the time now
// Prints {"pid":N,"session":S} once it is ready (S: the session written), then
// waits until its standard input closes.
#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

// As the program names and lays them out (app/single_instance.h).
constexpr wchar_t kMutexName[] = L"Global\\Kestrum.DravenorUpdate.OnePass";
constexpr wchar_t kRecordName[] = L"Global\\Kestrum.DravenorUpdate.OnePass.Holder";
struct Holder {
    std::uint32_t processId;
    std::uint32_t sessionId;
    std::uint64_t since;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool holdLock = argc == 3 && std::wcscmp(argv[1], L"--hold-lock") == 0;
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    HANDLE mutex = nullptr;
    HANDLE record = nullptr;
    if (holdLock) {
        session += static_cast<DWORD>(_wtoi(argv[2]));
        mutex = ::CreateMutexW(nullptr, FALSE, kMutexName);
        if (!mutex || ::WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "other_pass: cannot take the lock (error %lu)\n", ::GetLastError());
            return 1;
        }
        record = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Holder), kRecordName);
        void* view = record ? ::MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(Holder)) : nullptr;
        if (!view) {
            std::fprintf(stderr, "other_pass: cannot write the record (error %lu)\n", ::GetLastError());
            return 1;
        }
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        const Holder holder{::GetCurrentProcessId(), session,
                            (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime};
        std::memcpy(view, &holder, sizeof holder);
        ::UnmapViewOfFile(view);
    }
    std::printf("{\"pid\":%lu,\"session\":%lu}\n", ::GetCurrentProcessId(), session);
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {}
    if (mutex) ::ReleaseMutex(mutex);
    if (record) ::CloseHandle(record);
    return 0;
}

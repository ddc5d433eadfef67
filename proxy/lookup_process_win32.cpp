#include "proxy/lookup_process.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dravenor::net {
namespace {

// The lookup process's memory (the larger of working set and commit) may grow
// this far above what it had before the lookup: a script and its evaluation
// need a few MiB at most.
constexpr SIZE_T kMemoryGrowthLimit = 48u << 20;
// The job's own commit limit: the system's bound for a process that might
// outgrow the check below between two of its looks.
constexpr SIZE_T kJobMemoryLimit = 256u << 20;
constexpr DWORD kMemoryCheckMilliseconds = 20;
// With no timeout set a lookup still ends, after a minute.
constexpr DWORD kDefaultLimitMilliseconds = 60000;
// After its time the process ends itself this much later: the program ends it first.
constexpr DWORD kSelfEndGraceMilliseconds = 2000;
constexpr DWORD kEndWaitMilliseconds = 2000;
constexpr UINT kEndedExitCode = 3;

struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr) ::CloseHandle(value);
    }
};

DWORD LimitOf(int timeoutMilliseconds) {
    return timeoutMilliseconds > 0 ? static_cast<DWORD>(timeoutMilliseconds) : kDefaultLimitMilliseconds;
}

std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
}

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (const wchar_t* c = text; c != nullptr && *c; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    return narrow;
}

// A job that ends the lookup when the program ends (its handle closes) and
// holds its commit to a bound.
HANDLE MakeJob() {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = kJobMemoryLimit;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return job;
}

// At most the answer's limit and one byte more (which makes it too large).
std::string ReadAvailable(HANDLE pipe) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return {};
    std::string bytes(std::min<std::size_t>(available, kMaxLookupAnswerBytes + 1), '\0');
    DWORD read = 0;
    if (!::ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return {};
    bytes.resize(read);
    return bytes;
}

SIZE_T MemoryInUse() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return std::max(counters.WorkingSetSize, counters.PagefileUsage);
}

// In the lookup process: ends it when its memory grows past the bound or
// its time is up, whatever the lookup's thread is doing.
DWORD WINAPI GuardLookupProcess(void* limitArgument) {
    const DWORD limit = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(limitArgument));
    const ULONGLONG end = ::GetTickCount64() + limit + kSelfEndGraceMilliseconds;
    const SIZE_T allowed = MemoryInUse() + kMemoryGrowthLimit;
    while (::GetTickCount64() < end) {
        if (MemoryInUse() > allowed) break;
        ::Sleep(kMemoryCheckMilliseconds);
    }
    ::TerminateProcess(::GetCurrentProcess(), kEndedExitCode);
    return 0;
}

}  // namespace

std::optional<ProxySettings> LookUpInOwnProcess(const LookupRequest& request, std::stop_token abandoned) {
    const std::wstring path = OwnPath();
    if (path.empty()) return std::nullopt;
    const std::string arguments = LookupArguments(request);
    std::wstring commandLine = L"\"" + path + L"\" " + std::wstring(arguments.begin(), arguments.end());

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // Room for a whole answer: the process never waits for the program to read.
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, kMaxLookupAnswerBytes + 4096)) return std::nullopt;
    const Handle answer(readEnd), childEnd(writeEnd);
    ::SetHandleInformation(answer.value, HANDLE_FLAG_INHERIT, 0);

    // The pipe's end is the only handle the process inherits.
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return std::nullopt;
    HANDLE inherited[] = {childEnd.value};
    const bool listed = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    sizeof inherited, nullptr, nullptr) != FALSE;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = childEnd.value;
    startup.lpAttributeList = listed ? list : nullptr;
    PROCESS_INFORMATION started{};
    const Handle job(MakeJob());
    const BOOL created =
        ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_SUSPENDED | CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                         nullptr, &startup.StartupInfo, &started);
    ::DeleteProcThreadAttributeList(list);
    if (!created) return std::nullopt;
    const Handle process(started.hProcess), thread(started.hThread);
    // Without the job (a system that keeps the program's own job for its
    // children) the process is ended by its handle alone.
    const bool inJob = job.value != nullptr && ::AssignProcessToJobObject(job.value, process.value);
    ::ResumeThread(thread.value);

    const Handle woken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (woken.value == nullptr) {
        ::TerminateProcess(process.value, kEndedExitCode);
        return std::nullopt;
    }
    bool ended = false;
    {
        const std::stop_callback onAbandon(abandoned, [&woken] { ::SetEvent(woken.value); });
        const HANDLE waits[] = {process.value, woken.value};
        ended = ::WaitForMultipleObjects(2, waits, FALSE, LimitOf(request.timeoutMilliseconds)) == WAIT_OBJECT_0;
    }
    if (!ended) {
        // Nobody waits any more, or the time is up: the lookup ends now.
        if (inJob) ::TerminateJobObject(job.value, kEndedExitCode);
        ::TerminateProcess(process.value, kEndedExitCode);
        ::WaitForSingleObject(process.value, kEndWaitMilliseconds);
        return std::nullopt;
    }
    DWORD exitCode = 1;
    if (!::GetExitCodeProcess(process.value, &exitCode) || exitCode != 0) return std::nullopt;
    return ParseLookupAnswer(ReadAvailable(answer.value));
}

bool IsLookupProcessStart(const wchar_t* arguments) {
    const std::string narrow = Narrow(arguments);
    return narrow.starts_with(kLookupProcessSwitch) &&
           (narrow.size() == kLookupProcessSwitch.size() || narrow[kLookupProcessSwitch.size()] == ' ');
}

int RunLookupProcess(const wchar_t* arguments) {
    const std::optional<LookupRequest> request = ParseLookupArguments(Narrow(arguments));
    if (!request) return 1;
    const HANDLE guard = ::CreateThread(
        nullptr, 0, &GuardLookupProcess,
        reinterpret_cast<void*>(static_cast<UINT_PTR>(LimitOf(request->timeoutMilliseconds))), 0, nullptr);
    if (guard == nullptr) return 1;  // no lookup without its bounds
    ::CloseHandle(guard);
    const std::string answer = LookupAnswerOfWinHttp(*request);
    if (answer.size() > kMaxLookupAnswerBytes) return 1;
    DWORD written = 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!answer.empty() && (!::WriteFile(out, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr) ||
                            written != answer.size())) {
        return 1;
    }
    return 0;
}

}  // namespace dravenor::net

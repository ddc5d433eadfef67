#pragma once
// Detection and a configuration script evaluated in a process of the
// program's own, which can be ended: WinHTTP evaluates a script inside the
// calling process and offers no way to stop that (closing the session or
// short timeouts end neither a script that never stops arriving nor one that
// loops for ever), so a lookup that runs on after its caller gave up would go
// on taking memory and a core. The process is the program itself, started
// with kLookupProcessSwitch (lookup_process_protocol.h); it runs in a job
// that ends it when the program ends, is ended as soon as nobody waits for
// its answer or its time is up, and ends itself when its memory grows past a
// bound. Its answer comes through a pipe, read with a size limit. Windows only.
#include <optional>
#include <stop_token>

#include "proxy/lookup_process_protocol.h"
#include "proxy/proxy_rules.h"

namespace dravenor::net {

// What the lookup process answered (empty settings: direct), or none when it
// gave no answer in time, failed, or was ended by `abandoned`.
std::optional<ProxySettings> LookUpInOwnProcess(const LookupRequest& request, std::stop_token abandoned);

// The program's side of a lookup process: whether the program was started
// as one (`arguments`: its command line after its own name).
bool IsLookupProcessStart(const wchar_t* arguments);
// Runs the lookup and writes its answer to standard output; the exit code.
int RunLookupProcess(const wchar_t* arguments);

// The lookup itself, by WinHTTP (proxy_finder_win32.cpp): the answer text.
std::string LookupAnswerOfWinHttp(const LookupRequest& request);

}  // namespace dravenor::net

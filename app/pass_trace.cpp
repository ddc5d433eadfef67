/*
 * Writes one event to the log for a pass's end, its cancellation, its failure, or a start that
 * found another pass running. Each function picks the event type and message number and hands them
 * to sys::WriteEvent with a text from update::texts or the caller. Texts that have to be built are
 * built inside a try block, because the functions are noexcept and an escaping exception would end
 * the process.
 */
#include "app/pass_trace.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "event_messages.h"
#include "sys/event_log.h"
#include "update/texts.h"

namespace dravenor::app {

void TracePassEnd(const update::PassEnd& end) noexcept {
    using Kind = update::PassEnd::Kind;
    try {
        switch (end.kind) {
        case Kind::kUpdated:
            sys::WriteEvent(kEventSource, sys::EventType::kInformation, DRAVENOR_EVENT_UPDATED,
                            update::texts::TraceUpdated(end.version));
            return;
        case Kind::kAlreadyNewest:
            sys::WriteEvent(kEventSource, sys::EventType::kInformation, DRAVENOR_EVENT_ALREADY_NEWEST,
                            update::texts::TraceAlreadyNewest(end.version));
            return;
        case Kind::kNotInstalled:
            sys::WriteEvent(kEventSource, sys::EventType::kInformation, DRAVENOR_EVENT_NOT_INSTALLED,
                            update::texts::kTraceNotInstalled);
            return;
        }
    } catch (...) {}  // a text that cannot be made: no trace, nothing else changes
}

void TraceCancelled() noexcept {
    sys::WriteEvent(kEventSource, sys::EventType::kWarning, DRAVENOR_EVENT_CANCELLED, update::texts::kTraceCancelled);
}

void TracePassRunning(const std::optional<PassHolder>& holder) noexcept {
    try {
        std::string text = update::texts::kTracePassRunning;
        if (holder) {
            // The low half comes first, as FILETIME declares it: 0x01DA000012345678 splits into
            // 0x12345678 and 0x01DA0000.
            FILETIME since{static_cast<DWORD>(holder->since), static_cast<DWORD>(holder->since >> 32)};
            SYSTEMTIME utc{};
            // Stays "?" if the time cannot be converted.
            char when[32] = "?";
            if (::FileTimeToSystemTime(&since, &utc)) {
                std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", utc.wYear, utc.wMonth, utc.wDay,
                              utc.wHour, utc.wMinute, utc.wSecond);
            }
            // The flag is true for a holder in another session, and also when this process's own
            // session cannot be read.
            text = update::texts::TracePassRunning(holder->processId, holder->sessionId, !InThisSession(*holder), when);
        }
        sys::WriteEvent(kEventSource, sys::EventType::kInformation, DRAVENOR_EVENT_PASS_RUNNING, text);
    } catch (...) {}
}

void TraceFailure(std::string_view boxText, std::string_view refusedBy) noexcept {
    // Without a rule the text goes out as it came, with no string to allocate.
    if (refusedBy.empty()) {
        sys::WriteEvent(kEventSource, sys::EventType::kError, DRAVENOR_EVENT_FAILED, boxText);
        return;
    }
    try {
        std::string text(boxText);
        text += "\r\n";
        text += refusedBy;
        sys::WriteEvent(kEventSource, sys::EventType::kError, DRAVENOR_EVENT_FAILED, text);
    } catch (...) {
        sys::WriteEvent(kEventSource, sys::EventType::kError, DRAVENOR_EVENT_FAILED, boxText);  // no memory for more
    }
}

}  // namespace dravenor::app

/*
 * Reports one event by widening the text, opening the source by name and passing the text as the
 * single insertion string.
 */
#include "sys/event_log.h"

#include <windows.h>

#include <string>

#include "sys/unique_handle.h"
#include "sys/wide_text.h"

namespace dravenor::sys {
namespace {

WORD NativeType(EventType type) noexcept {
    switch (type) {
    case EventType::kWarning:
        return EVENTLOG_WARNING_TYPE;
    case EventType::kError:
        return EVENTLOG_ERROR_TYPE;
    case EventType::kInformation:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

void WriteEvent(const wchar_t* source, EventType type, unsigned long eventId, std::string_view text) noexcept {
    // An exception leaving a noexcept function would end the program, so a failed conversion or
    // allocation just drops the event.
    try {
        const std::wstring wide = Widen(text);
        const UniqueEventSource log(::RegisterEventSourceW(nullptr, source));
        if (!log) return;
        const wchar_t* strings[] = {wide.c_str()};
        ::ReportEventW(log.Get(), NativeType(type), 0, eventId, nullptr, 1, 0, strings, nullptr);
    } catch (...) {}
}

}  // namespace dravenor::sys

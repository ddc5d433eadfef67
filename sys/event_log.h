#pragma once
// One event in the Windows Application log. The source's messages are the
// exe's own message table, each of them "%1": the event's one insertion
// string holds the whole text, so the Event Viewer shows it whether or not
// the source is registered. Writing is best effort: a log that cannot be
// written (no rights, the service stopped) changes nothing else.
#include <string_view>

namespace dravenor::sys {

enum class EventType { kInformation, kWarning, kError };

// `eventId`: the message's identifier as the message compiler gives it,
// severity bits included.
void WriteEvent(const wchar_t* source, EventType type, unsigned long eventId, std::string_view text) noexcept;

}  // namespace dravenor::sys

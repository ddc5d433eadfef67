#pragma once
// The trace of every pass in the Windows Application event log, source
// "DravenorUpdate": an information event for each normal end (updated, with
// its version; already the newest, with its version; not installed), a
// warning for a cancelled pass, an error for a failure with the error box's
// text. The texts are the program's own (update/texts.h); the exe carries the
// source's message table (app/event_messages.mc). Writing is best effort.
#include <optional>
#include <string_view>

#include "app/single_instance.h"
#include "update/update_pass.h"

namespace dravenor::app {

inline constexpr wchar_t kEventSource[] = L"DravenorUpdate";

void TracePassEnd(const update::PassEnd& end) noexcept;
void TraceCancelled() noexcept;
// A start that found another process's pass running: which process (when its
// record could be read), in which session, since when.
void TracePassRunning(const std::optional<PassHolder>& holder) noexcept;
// `boxText`: the message as the error box shows it, full stop included;
// `refusedBy`: for a package the signature check refused, the gate and the
// rule that refused, on a line of its own after it.
void TraceFailure(std::string_view boxText, std::string_view refusedBy = {}) noexcept;

}  // namespace dravenor::app

// The stop's waitable object on Windows: a manual-reset event, set once.
#include <windows.h>

#include <system_error>

#include "core/cancellation.h"

namespace dravenor::core {

StopSource::StopSource() {
    waitable_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (waitable_ == nullptr)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEventW");
}

StopSource::~StopSource() { ::CloseHandle(waitable_); }

void StopSource::RequestStop() noexcept {
    // The token first: a wait woken by the event finds the stop requested.
    stop_.request_stop();
    ::SetEvent(waitable_);
}

}  // namespace dravenor::core

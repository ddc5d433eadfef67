#pragma once
// No C++ exception may cross a Win32 callback. Every window procedure of ours
// runs its handling inside Guarded(): a failure ends the handling of that one
// message and is shown in the application's error box; the loop goes on.
#include <windows.h>

#include <exception>
#include <utility>

namespace dravenor::ui {

// Shows the failure in the error box (implemented by the application object).
void ShowCallbackFailure(const std::exception& failure) noexcept;
void ShowUnknownCallbackFailure() noexcept;

template <class Handler>
LRESULT Guarded(Handler&& handler, LRESULT resultOnFailure = 0) noexcept {
    try {
        return std::forward<Handler>(handler)();
    } catch (const std::exception& failure) {
        ShowCallbackFailure(failure);
    } catch (...) {
        ShowUnknownCallbackFailure();
    }
    return resultOnFailure;
}

}  // namespace dravenor::ui
